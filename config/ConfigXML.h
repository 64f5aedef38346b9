// Accessor of the settings file shared with the companion applications.
//
// A caller uses one CConfigXML per cycle, on the stack:
//
//     CConfigXML cfg;
//     if (cfg.open(CONFIG_FILE)) {
//         cfg.writeInt("Global", "Pid", "BoardSer", pid);
//         cfg.save();
//     }
//     cfg.close();
//
// Every value is addressed by section (child of the root element), element
// (child of the section) and attribute. Only the first section of a name is
// searched, and in it the first element of a name. The store never creates
// sections or elements; attributes are created when written.
//
// Reading rules: a missing element gives the reader's default (and false);
// a present element without the attribute leaves the caller's variable as
// it was (and true).
//
// Bad files: a file that is missing, unreadable, empty, not XML or beyond
// the bounds below fails open(), is reported once per reason on standard
// output, reads as defaults, and is never written by save().
//
// Threads: an accessor belongs to the thread that uses it. Accessors on
// several threads (main, hot-plug monitor, work thread) share the class
// mutex m_Mutex, which serialises every load (with its waits) and save in
// the process and guards the memory of reported problems. Other processes
// take no part in it; files are replaced atomically for their sake.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/thread.h>

class TiXmlDocument;
class TiXmlElement;

// The settings file, relative to the driver's working folder.
#define CONFIG_FILE "Config/config.xml"

// The settings server's port when "Global"/"port"/"num" is missing or unusable.
constexpr int SETTINGS_PORT_DEFAULT = 4869;

// Waiting in open(). Two moments are worth a wait: a companion that replaces
// the file by removing it and creating it anew (the file is missing for a
// moment), and one that rewrites it in place (truncate, then write: the file
// is empty or cut off for a moment, and was modified just now). open() then
// tries up to CONFIG_LOAD_ATTEMPTS times, CONFIG_LOAD_INTERVAL_MS apart. A
// file that is there but unusable and was last modified more than
// CONFIG_RECENT_WRITE_MS ago is nobody's work in progress: one attempt. A
// missing folder, a file that may not be read or is no regular file: one
// attempt.
constexpr int CONFIG_LOAD_ATTEMPTS = 5;
constexpr int CONFIG_LOAD_INTERVAL_MS = 100;
constexpr int CONFIG_RECENT_WRITE_MS = 2000;

// Bounds of a settings file, checked on the raw text before the XML library
// sees it. The library recurses once per level of nesting (some 40,000
// levels overflow the stack) and checks every new attribute of an element
// against all earlier ones (25,000 attributes took 10 s, 100,000 three
// minutes). The shipped file is about 10 KB, three levels deep (root,
// section, element), with at most 6 attributes on an element; the most the
// driver and its companions put on one element are a calibration (dotNum and
// up to 30 points) and the 28 hot-key zone centres. The bounds are far above
// that and keep the worst file they admit (measured: 256 attributes on every
// element, or some 65,000 empty elements) under 0.2 s per open on a busy
// two-core machine; at 1 MiB it took up to 1.1 s.
constexpr size_t CONFIG_MAX_BYTES = 256 * 1024; // about 25 times the shipped file
constexpr int CONFIG_MAX_DEPTH = 32;            // levels of elements, the root being level 1
constexpr int CONFIG_MAX_ATTRIBUTES = 256;      // on one element

// What became of the last load of a settings file.
enum ConfigLoadStatus
{
    CONFIG_LOADED,
    CONFIG_MISSING,             // no such file (error: ENOENT)
    CONFIG_FOLDER_MISSING,      // not even its folder
    CONFIG_UNREADABLE,          // cannot be opened or read (error: errno), or no regular file
    CONFIG_EMPTY,               // no bytes, or white space only
    CONFIG_NOT_XML,             // the XML library fails, stops early or finds no element
    CONFIG_TOO_LARGE,           // more than CONFIG_MAX_BYTES
    CONFIG_TOO_DEEP,            // elements nested deeper than CONFIG_MAX_DEPTH
    CONFIG_TOO_MANY_ATTRIBUTES, // more than CONFIG_MAX_ATTRIBUTES on one element
};

struct ConfigLoadResult
{
    ConfigLoadStatus status = CONFIG_LOADED;
    int line = 0;       // line of the problem in the file, 0 when not known
    int error = 0;      // errno for CONFIG_MISSING, CONFIG_FOLDER_MISSING, CONFIG_UNREADABLE
    std::string detail; // the XML library's words, or what kind of file it is
};

// The reason in words, to follow "settings file "<path>" ": for example
// "is not XML (line 3: Error reading end tag.)" or "cannot be read: Permission
// denied".
std::string DescribeConfigLoad(const ConfigLoadResult& result);

// The largest nesting and attribute count that the XML library (TinyXML
// 2.6, as open() calls it) can build from `text`, measured without
// recursion and in time linear in the text. The walk follows the library's
// own reading rules (which quotes, comments, entities and multi-byte
// characters hide markup) and stops where the library stops; it never
// reports less than the library builds. `text` must be followed by at least
// 4 zero bytes: the library may step up to 3 bytes past the end of a text
// that ends in a multi-byte lead byte.
struct SettingsShape
{
    int depth = 0;       // deepest element, the root being 1
    int attributes = 0;  // most attributes on one element
    int deepestLine = 0; // line of the first element beyond CONFIG_MAX_DEPTH (0: none)
    int crowdedLine = 0; // line of the first element beyond CONFIG_MAX_ATTRIBUTES (0: none)
};
SettingsShape MeasureSettingsText(const char* text);

// The bytes of a settings file to a document, as open() does it: refused
// when beyond CONFIG_MAX_BYTES or holding a zero byte (the library would
// read only what comes before it), new lines made as the library's LoadFile
// makes them, the shape measured (into `measured`, when given) and refused
// beyond the bounds, then parsed. A document the library reads only in part
// without an error, or that holds no element, is refused as not XML. `doc`
// keeps what the library built, also after a refusal. No file, no lock.
ConfigLoadResult ParseSettingsText(const char* data, size_t size, TiXmlDocument& doc,
                                   SettingsShape* measured = nullptr);

// The settings server's port in the text of "Global"/"port"/"num": decimal
// digits (white space around them allowed) for 1 to 65535. Anything else is
// no port a companion could find (0 would make the server take a random
// one): false, with the reason in `why`.
bool ParseSettingsPort(const char* text, int& port, std::string& why);

class CConfigXML
{
public:
    CConfigXML();
    ~CConfigXML();

    CConfigXML(const CConfigXML&) = delete;
    CConfigXML& operator=(const CConfigXML&) = delete;

    // Loads the file: reads its bytes (at most CONFIG_MAX_BYTES, without
    // waiting on anything that is no regular file), refuses them beyond the
    // bounds, and parses them; a document the XML library reads only in part
    // (it stops early without an error) or that holds no element is refused
    // too. Tries again only as described at CONFIG_LOAD_ATTEMPTS. Replaces
    // any document this accessor still holds. False when the file cannot be
    // used; the accessor then finds no element, and save() writes nothing,
    // until the next successful open. LoadResult() tells why. A failure is
    // reported on standard output once per file and reason, and once more
    // when the file can be used again.
    bool open(const char* path);

    // A cycle over settings text already in memory, checked and parsed as
    // open() does with a file's bytes; save() writes nothing for it.
    bool openText(const char* data, size_t size);

    // The outcome of the last open() or openText().
    const ConfigLoadResult& LoadResult() const { return m_result; }

    // Writes the whole document back to the file it was loaded from, if the
    // last open succeeded; otherwise does nothing. The file is replaced
    // atomically (temporary "<file>.<pid>.XXXXXX" in the same folder, fsync,
    // rename), keeping its permission bits; on any failure the old file stays
    // as it was and only a diagnostic line goes to standard output. A file
    // that this process may not write is left alone.
    // A document whose text would not read back as a usable settings file
    // (a write took the file or an element past a bound), or would read back
    // as something else, is not written either: the file stays as it was,
    // and a line says why.
    // True when the file was replaced; otherwise false, with the reason in
    // `why` when given (nothing loaded: no reason).
    bool save(std::string* why = nullptr);

    // The text save() writes, false when it would write nothing: no document
    // loaded, or the text would not read back as written (`why` tells why).
    bool TextToSave(std::string& text, ConfigLoadResult* why = nullptr) const;

    // Clears the opened flag and drops the document.
    void close();

    // First element `element` of the first section `section`; null for an
    // empty or null name, without a loaded document, or when absent.
    TiXmlElement* Find_Element(const char* section, const char* element);

    // The elements of the first section `section` whose name is `element`,
    // in file order, each as its attributes (name, text) in file order.
    // Empty without a loaded document or such elements.
    using Row = std::vector<std::pair<std::string, std::string>>;
    std::vector<Row> readRows(const char* section, const char* element);

    // Element missing: value = defaultValue, false. Otherwise true; value
    // takes the attribute's leading decimal integer ("12abc" gives 12) and
    // is left as it was when the attribute is missing, does not start with
    // an integer, or holds one outside the int range.
    bool readInt(const char* section, const char* element, const char* attribute, int& value, int defaultValue);
    // False when the element is missing; otherwise sets the attribute to
    // "%d" text (creating it) and returns true.
    bool writeInt(const char* section, const char* element, const char* attribute, int value);

    // Element missing: false, dest untouched. Attribute missing: true, dest
    // untouched. Otherwise copies the text into dest, truncated to
    // capacity - 1 bytes and always zero-terminated (nothing is written when
    // capacity is 0); true.
    bool readStr(const char* section, const char* element, const char* attribute, char* dest, size_t capacity);
    bool writeStr(const char* section, const char* element, const char* attribute, const char* value);

    // The element's text content into dest (truncated and zero-terminated
    // as readStr does); an element without text gives "". False when the
    // element is missing (dest untouched).
    bool readMsg(const char* section, const char* element, char* dest, size_t capacity);

    // One integer point "(x,y)" in one attribute. A missing or malformed
    // attribute leaves x and y as they were.
    bool readDot(const char* section, const char* element, const char* attribute, int& x, int& y);
    bool writeDot(const char* section, const char* element, const char* attribute, int x, int y);

    // Point lists: `count` points in the attributes prefix0 .. prefix(count-1).
    // False when the element is missing, true otherwise, also when count
    // <= 0 (nothing is read or written then). A point whose attribute is
    // missing or malformed is left as it was; the others are still handled.
    // The caller bounds count to its array.
    bool readDot(const char* section, const char* element, const char* prefix, int count, wxPoint* points);
    bool writeDot(const char* section, const char* element, const char* prefix, int count, const wxPoint* points);
    bool readDot(const char* section, const char* element, const char* prefix, int count, wxRealPoint* points);
    bool writeDot(const char* section, const char* element, const char* prefix, int count, const wxRealPoint* points);

    // Total number of load attempts made by open() in this process (counted
    // when an attempt is over), for diagnostics and tests.
    static unsigned long LoadAttemptCount();

    // Removes the temporaries that save() left next to the settings file
    // `path` when its process was killed in the middle of a save: names of
    // exactly the form "<file>.<pid>.XXXXXX" (see save()) whose process no
    // longer exists, regular files only. A temporary of a live process, and
    // anything not of that form, stays. Returns how many were removed and
    // reports them in one line. Run once at start.
    static int RemoveStaleTemporaries(const char* path);

    // Serialises loading and saving within the process (not recursive).
    static wxMutex m_Mutex;

private:
    std::unique_ptr<TiXmlDocument> m_pDoc;
    std::string m_strPath;
    bool m_bOpened;
    ConfigLoadResult m_result;
};

// "Global"/"port"/"num" through an accessor that has been opened (or failed
// to open): the port, or SETTINGS_PORT_DEFAULT. The default is silent when
// the file or the element is missing; when the element is there and its
// value is no usable port, `problem` (if given) receives a line saying so.
int ReadSettingsPort(CConfigXML& config, std::string* problem = nullptr);
