#include "config/ConfigXML.h"

#include "config/DotAttribute.h"
#include "platform/linux/SkribLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>
#include <wx/utils.h>

wxMutex CConfigXML::m_Mutex;

namespace {

std::atomic<unsigned long> s_loadAttempts{0};

// Mode of a settings file that vanished between open and save.
constexpr mode_t NEW_FILE_MODE = 0644;

// The last problem reported for each settings file, so that a reason is
// told once and not at every open. Guarded by CConfigXML::m_Mutex.
std::map<std::string, std::string> s_reported;

std::string SaveDiagnostic(const std::string& path, const char* step, int err)
{
    SkribLogWarning("settings file \"%s\" not saved: %s failed: %s", path.c_str(), step, strerror(err));
    return std::string("\"") + path + "\": " + strerror(err);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The prefix of save()'s temporaries of `target`: "<target>.<pid>.", to
// which mkstemp adds six letters and digits. The process id tells whether
// the temporary's writer is still alive (RemoveStaleTemporaries).
std::string TemporaryPrefix(const std::string& target, pid_t pid)
{
    return target + "." + std::to_string(static_cast<long>(pid)) + ".";
}

// Whether `name` is exactly "<file>.<pid>.XXXXXX", with the pid in `pid`.
bool IsTemporaryName(const char* name, const std::string& file, pid_t& pid)
{
    if (strncmp(name, file.c_str(), file.size()) != 0 || name[file.size()] != '.')
        return false;
    const char* p = name + file.size() + 1;
    if (*p < '1' || *p > '9')
        return false;
    long value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 10)
            return false;
        value = value * 10 + (*p - '0');
    }
    if (value > INT_MAX || *p != '.')
        return false;
    ++p;
    for (int i = 0; i < 6; ++i, ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) || static_cast<unsigned char>(*p) >= 128)
            return false;
    }
    if (*p != '\0')
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// A process that exists, also one of another user.
bool ProcessExists(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

// Replace `path` with `text` so that any reader sees either the old or the
// new file: write a temporary next to it, flush it to disk, give it the old
// file's owner and permission bits, and rename it over the old file. On any
// failure the temporary is removed and the old file is left alone. A stale
// temporary ("<name>.<pid>.XXXXXX") remains only if the process dies
// mid-save; RemoveStaleTemporaries clears it at the next start.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& why)
{
    // Write through a symbolic link rather than replacing the link itself.
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        free(real);
    }

    mode_t mode = NEW_FILE_MODE;
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Do not replace a file this process could not have rewritten in place.
        if (::access(target.c_str(), W_OK) != 0) {
            why = SaveDiagnostic(target, "access", errno);
            return false;
        }
        mode = st.st_mode & 07777;
    }

    std::string tmp = TemporaryPrefix(target, getpid()) + "XXXXXX";
    const int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        why = SaveDiagnostic(target, "mkstemp", errno);
        return false;
    }

    const char* step = nullptr;
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Keeping the owner works only with privileges; without them the
        // new file belongs to this process's user.
        // A member of the file's group saving a file another user wrote
        // last keeps at least the group (the shared settings' case).
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            SaveDiagnostic(target, "fchown (ignored)", errno);
    }
    if (!WriteAll(fd, text.data(), text.size()))
        step = "write";
    else if (fchmod(fd, mode) != 0)
        step = "fchmod";
    else if (fsync(fd) != 0)
        step = "fsync";
    int err = step ? errno : 0;
    if (::close(fd) != 0 && !step) {
        step = "close";
        err = errno;
    }
    if (!step && ::rename(tmp.c_str(), target.c_str()) != 0) {
        step = "rename";
        err = errno;
    }
    if (step) {
        why = SaveDiagnostic(target, step, err);
        ::unlink(tmp.c_str());
        return false;
    }

    // Make the rename itself durable; the file is already replaced, so a
    // failure here is only worth a line.
    const int dirFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        if (fsync(dirFd) != 0)
            SaveDiagnostic(target, "fsync of folder", errno);
        ::close(dirFd);
    }
    return true;
}

const char* AttributeText(const TiXmlElement* e, const char* attribute)
{
    return attribute ? e->Attribute(attribute) : nullptr;
}

void CopyText(const char* text, char* dest, size_t capacity)
{
    if (!dest || capacity == 0)
        return;
    const size_t len = strnlen(text, capacity - 1);
    memcpy(dest, text, len);
    dest[len] = '\0';
}

// Leading decimal integer as "%d" reads it; false when there is none or it
// does not fit an int.
bool LeadingInt(const char* text, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

std::string DotName(const char* prefix, int index)
{
    return std::string(prefix) + std::to_string(index);
}

// Point lists: attributes prefix0 .. prefix(count-1) of one element. A
// point whose attribute is missing or malformed is left as it was.
template <class TPoint, class TNum>
bool ReadDotList(const TiXmlElement* e, const char* prefix, int count, TPoint* points,
                 int (*query)(const TiXmlElement*, const char*, TNum*, TNum*))
{
    if (!e)
        return false;
    if (!prefix || !points)
        return true;
    for (int i = 0; i < count; ++i) {
        TNum x = 0, y = 0;
        if (query(e, DotName(prefix, i).c_str(), &x, &y) == TIXML_SUCCESS)
            points[i] = TPoint(x, y);
    }
    return true;
}

template <class TPoint, class TNum>
bool WriteDotList(TiXmlElement* e, const char* prefix, int count, const TPoint* points,
                  void (*set)(TiXmlElement*, const char*, TNum, TNum))
{
    if (!e)
        return false;
    if (!prefix || !points)
        return true;
    for (int i = 0; i < count; ++i)
        set(e, DotName(prefix, i).c_str(), points[i].x, points[i].y);
    return true;
}

// ---------------------------------------------------------------------------
// The XML library's reading rules, for MeasureSettingsText. Each member of
// CXmlReading follows the TinyXML 2.6 function named in its comment and
// returns null where that function gives up (the library then stops reading
// the whole document). The library reads a text in one of two ways: byte by
// byte until it knows better, and as UTF-8 after a byte order mark at the
// start or a declaration that names UTF-8 (or no encoding). As UTF-8 a
// character reaches as far as its first byte says, over whatever follows,
// and byte order marks count as white space.

// TiXmlBase::IsWhiteSpace.
bool IsXmlWhite(char c)
{
    return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}

// TiXmlBase::IsAlpha / IsAlphaNum: any byte from 127 up counts as a letter.
bool IsXmlAlpha(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 127 || isalpha(u);
}

bool IsXmlAlnum(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 127 || isalnum(u);
}

bool IsByteOrderMark(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] == 0xef && ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)));
}

// TiXmlBase::utf8ByteTable: how far one character reaches from its first
// byte. The library steps this far without looking at the bytes in between,
// so a lead byte hides up to three bytes that follow it (a quote, a '<',
// even the end of the text).
int Utf8Length(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0xc2 && u <= 0xdf)
        return 2;
    if (u >= 0xe0 && u <= 0xef)
        return 3;
    if (u >= 0xf0 && u <= 0xf4)
        return 4;
    return 1;
}

// TiXmlBase::StringEqual: `p` starts with `tag` (an ASCII tag).
bool XmlStartsWith(const char* p, const char* tag, bool ignoreCase)
{
    if (!p || !*p)
        return false;
    auto lower = [](char c) {
        const int v = static_cast<unsigned char>(c);
        return v < 128 ? tolower(v) : v;
    };
    while (*p && *tag && (ignoreCase ? lower(*p) == lower(*tag) : *p == *tag)) {
        ++p;
        ++tag;
    }
    return *tag == '\0';
}

// TiXmlBase::GetEntity, at an '&': where it ends; `value` (when given)
// receives the byte it stands for when read byte by byte (an '&' that starts
// no reference gives none). A numeric reference runs to the next ';' and is
// checked backwards only as far as the nearest 'x' or '#', so it can swallow
// other characters (quotes, '<') in front of those.
const char* SkipXmlEntity(const char* p, std::string* value = nullptr)
{
    static const struct
    {
        const char* text;
        char c;
    } NAMED[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    if (p[1] == '#' && p[2]) {
        const bool hex = p[2] == 'x';
        if (hex && !p[3])
            return nullptr;
        const char* semicolon = strchr(p + (hex ? 3 : 2), ';');
        if (!semicolon)
            return nullptr;
        unsigned long code = 0, scale = 1;
        for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
            int digit = -1;
            if (*q >= '0' && *q <= '9')
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            if (digit < 0)
                return nullptr;
            code += scale * static_cast<unsigned long>(digit);
            scale *= hex ? 16 : 10;
        }
        if (value)
            *value += static_cast<char>(code);
        return semicolon + 1;
    }
    for (const auto& named : NAMED) {
        const size_t len = strlen(named.text);
        if (strncmp(named.text, p, len) == 0) {
            if (value)
                *value += named.c;
            return p + len;
        }
    }
    return p + 1;
}

class CXmlReading
{
public:
    bool utf8 = false;

    // TiXmlBase::SkipWhiteSpace. Null for a null or finished text.
    const char* SkipWhite(const char* p) const
    {
        if (!p || !*p)
            return nullptr;
        while (*p) {
            if (utf8 && IsByteOrderMark(p))
                p += 3;
            else if (IsXmlWhite(*p))
                ++p;
            else
                break;
        }
        return p;
    }

    // TiXmlBase::GetChar: one character of text.
    const char* SkipChar(const char* p) const
    {
        const int len = utf8 ? Utf8Length(*p) : 1;
        if (len == 1)
            return *p == '&' ? SkipXmlEntity(p) : p + 1;
        return p + len;
    }

    // TiXmlBase::ReadText: text up to and over `end`; null when nothing
    // follows.
    const char* SkipText(const char* p, const char* end, bool trimWhite) const
    {
        if (trimWhite) {
            // The white space condensing branch (the library's default).
            p = SkipWhite(p);
            while (p && *p && !XmlStartsWith(p, end, false))
                p = IsXmlWhite(*p) ? p + 1 : SkipChar(p);
        } else {
            while (p && *p && !XmlStartsWith(p, end, false))
                p = SkipChar(p);
        }
        if (p && *p)
            p += strlen(end);
        return p && *p ? p : nullptr;
    }

    // TiXmlBase::ReadName.
    static const char* SkipName(const char* p)
    {
        if (!p || !*p || !(IsXmlAlpha(*p) || *p == '_'))
            return nullptr;
        while (*p && (IsXmlAlnum(*p) || *p == '_' || *p == '-' || *p == '.' || *p == ':'))
            ++p;
        return p;
    }

    // TiXmlAttribute::Parse: name, '=', value in quotes or up to white
    // space, '/' or '>'. `value` receives the value while the text is read
    // byte by byte (only the declaration's encoding needs it, and only
    // before UTF-8 is known).
    const char* SkipAttribute(const char* p, std::string* value = nullptr) const
    {
        p = SkipWhite(p);
        p = SkipName(p);
        p = SkipWhite(p);
        if (!p || *p != '=')
            return nullptr;
        p = SkipWhite(p + 1);
        if (!p)
            return nullptr;
        if (*p == '\'' || *p == '"') {
            const char end[2] = {*p, '\0'};
            if (!value || utf8)
                return SkipText(p + 1, end, false);
            for (++p; *p && !XmlStartsWith(p, end, false);) {
                if (*p == '&') {
                    p = SkipXmlEntity(p, value);
                    if (!p)
                        return nullptr;
                } else {
                    *value += *p++;
                }
            }
            return *p && p[1] ? p + 1 : nullptr;
        }
        const char* start = p;
        while (*p && !IsXmlWhite(*p) && *p != '/' && *p != '>') {
            if (*p == '\'' || *p == '"')
                return nullptr;
            ++p;
        }
        if (value)
            value->assign(start, p);
        return p;
    }

    // TiXmlDeclaration::Parse: "<?xml" to the first '>' that is not inside
    // the quoted value of "version", "encoding" or "standalone".
    // `encoding` receives the value of the last "encoding".
    const char* SkipDeclaration(const char* p, std::string& encoding) const
    {
        p = SkipWhite(p) + 5;
        while (p && *p) {
            if (*p == '>')
                return p + 1;
            p = SkipWhite(p);
            if (!p || !*p)
                break;
            if (XmlStartsWith(p, "version", true) || XmlStartsWith(p, "standalone", true)) {
                p = SkipAttribute(p);
            } else if (XmlStartsWith(p, "encoding", true)) {
                encoding.clear();
                p = SkipAttribute(p, &encoding);
            } else {
                while (*p && *p != '>' && !IsXmlWhite(*p))
                    ++p;
            }
        }
        return nullptr;
    }

    // TiXmlComment::Parse: to "-->", byte by byte.
    const char* SkipComment(const char* p) const
    {
        p = SkipWhite(p) + 4;
        while (*p && !XmlStartsWith(p, "-->", false))
            ++p;
        return *p ? p + 3 : p;
    }

    // TiXmlText::Parse of a CDATA section: to "]]>", byte by byte.
    const char* SkipCdata(const char* p) const
    {
        p += 9;
        while (*p && !XmlStartsWith(p, "]]>", false))
            ++p;
        return SkipText(p, "]]>", false);
    }

    // TiXmlUnknown::Parse ("<!DOCTYPE", "<?pi", "</" outside any element
    // and the like): to the first '>', quotes or not.
    const char* SkipUnknown(const char* p) const
    {
        p = SkipWhite(p);
        if (!p || *p != '<')
            return nullptr;
        ++p;
        while (*p && *p != '>')
            ++p;
        return *p == '>' ? p + 1 : p;
    }

    // TiXmlText::Parse of character data: up to the next '<'.
    const char* SkipCharacterData(const char* p) const
    {
        p = SkipText(p, "<", true);
        return p ? p - 1 : nullptr;
    }

    enum Kind
    {
        NONE,
        DECLARATION,
        COMMENT,
        CDATA,
        UNKNOWN,
        ELEMENT
    };

    // TiXmlNode::Identify.
    Kind Identify(const char* p) const
    {
        p = SkipWhite(p);
        if (!p || *p != '<')
            return NONE;
        if (XmlStartsWith(p, "<?xml", true))
            return DECLARATION;
        if (XmlStartsWith(p, "<!--", false))
            return COMMENT;
        if (XmlStartsWith(p, "<![CDATA[", false))
            return CDATA;
        if (XmlStartsWith(p, "<!", false))
            return UNKNOWN;
        if (IsXmlAlpha(p[1]) || p[1] == '_')
            return ELEMENT;
        return UNKNOWN;
    }

    // TiXmlElement::Parse up to the end of its start tag. `open` tells
    // "<a ...>" from "<a .../>"; `attributes` counts what was read, also
    // when the tag breaks off.
    const char* SkipStartTag(const char* p, int& attributes, bool& open) const
    {
        p = SkipWhite(p);
        if (!p || *p != '<')
            return nullptr;
        p = SkipName(SkipWhite(p + 1));
        while (p && *p) {
            p = SkipWhite(p);
            if (!p)
                return nullptr;
            if (*p == '/') {
                open = false;
                return p[1] == '>' ? p + 2 : nullptr;
            }
            if (*p == '>') {
                open = true;
                return p + 1;
            }
            p = SkipAttribute(p);
            if (!p || !*p)
                return nullptr;
            ++attributes;
        }
        return nullptr;
    }
};

int LineAt(const char* text, const char* at)
{
    int line = 1;
    for (const char* p = text; p < at; ++p)
        line += *p == '\n';
    return line;
}

// Reads the settings file into `bytes`, at most CONFIG_MAX_BYTES + 1 of them,
// without waiting on anything that is no regular file. `recent` tells
// whether the file was modified within CONFIG_RECENT_WRITE_MS.
ConfigLoadResult ReadSettingsBytes(const std::string& path, std::string& bytes, bool& recent)
{
    ConfigLoadResult result;
    recent = false;
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.error = errno;
        struct stat folder;
        if (result.error == ENOENT && ::stat(FolderOf(path).c_str(), &folder) != 0)
            result.status = CONFIG_FOLDER_MISSING;
        else
            result.status = result.error == ENOENT ? CONFIG_MISSING : CONFIG_UNREADABLE;
        return result;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        result.status = CONFIG_UNREADABLE;
        result.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result.status = CONFIG_UNREADABLE;
        result.detail = S_ISDIR(st.st_mode) ? "a folder" : "no regular file";
    } else {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const long long ageMs = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                                (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
        recent = ageMs > -CONFIG_RECENT_WRITE_MS && ageMs < CONFIG_RECENT_WRITE_MS;
        if (static_cast<unsigned long long>(st.st_size) > CONFIG_MAX_BYTES) {
            result.status = CONFIG_TOO_LARGE;
            result.detail = std::to_string(static_cast<long long>(st.st_size));
        } else {
            bytes.resize(CONFIG_MAX_BYTES + 1);
            size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    result.status = CONFIG_UNREADABLE;
                    result.error = errno;
                    break;
                }
                if (n == 0)
                    break;
                got += static_cast<size_t>(n);
            }
            bytes.resize(got);
            if (result.status == CONFIG_LOADED && got > CONFIG_MAX_BYTES) {
                result.status = CONFIG_TOO_LARGE;
                result.detail = "more than " + std::to_string(CONFIG_MAX_BYTES);
            }
        }
    }
    ::close(fd);
    return result;
}

// Bytes to document, as the library's LoadFile would do it, with the bounds
// checked first. The document is left as the library built it, also after
// an error.
} // namespace

ConfigLoadResult ParseSettingsText(const char* data, size_t size, TiXmlDocument& doc, SettingsShape* measured)
{
    ConfigLoadResult result;
    if (size > CONFIG_MAX_BYTES) {
        result.status = CONFIG_TOO_LARGE;
        result.detail = std::to_string(size);
        return result;
    }
    // LoadFile ends the text at a zero byte; saving what comes before it
    // would cut the file.
    if (const void* zero = memchr(data, '\0', size)) {
        result.status = CONFIG_NOT_XML;
        result.line = 1 + static_cast<int>(std::count(data, static_cast<const char*>(zero), '\n'));
        result.detail = "a zero byte";
        return result;
    }
    // New lines as LoadFile makes them (CR LF and a lone CR become LF), and
    // zero bytes behind the text for the library's overreach.
    std::string text;
    text.reserve(size + 4);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\r')
            text += data[i];
        else {
            text += '\n';
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
        }
    }
    text.append(4, '\0');
    const char* t = text.c_str();

    // White space and byte order marks only (the library says "empty" too,
    // or reads nothing).
    CXmlReading utf8;
    utf8.utf8 = true;
    const char* first = utf8.SkipWhite(t);
    if (!first || !*first) {
        result.status = CONFIG_EMPTY;
        return result;
    }
    const SettingsShape shape = MeasureSettingsText(t);
    if (measured)
        *measured = shape;
    if (shape.depth > CONFIG_MAX_DEPTH) {
        result.status = CONFIG_TOO_DEEP;
        result.line = shape.deepestLine;
        return result;
    }
    if (shape.attributes > CONFIG_MAX_ATTRIBUTES) {
        result.status = CONFIG_TOO_MANY_ATTRIBUTES;
        result.line = shape.crowdedLine;
        return result;
    }

    const char* stop = doc.Parse(t, nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error()) {
        result.status = CONFIG_NOT_XML;
        result.line = doc.ErrorRow() > 0 ? doc.ErrorRow() : 0;
        result.detail = doc.ErrorDesc() ? doc.ErrorDesc() : "";
    } else if (stop && *stop) {
        // The library stops without an error at text outside any element.
        result.status = CONFIG_NOT_XML;
        result.line = LineAt(t, stop);
        result.detail = "text outside the elements";
    } else if (!doc.RootElement()) {
        // A broken declaration also ends the reading without an error.
        result.status = CONFIG_NOT_XML;
        result.detail = "no element read";
    }
    return result;
}

namespace {

bool WorthWaiting(const ConfigLoadResult& result, bool recent)
{
    switch (result.status) {
    case CONFIG_MISSING:
        return true; // being replaced: removed, then created anew
    case CONFIG_EMPTY:
    case CONFIG_NOT_XML:
    case CONFIG_TOO_LARGE:
    case CONFIG_TOO_DEEP:
    case CONFIG_TOO_MANY_ATTRIBUTES:
        return recent; // perhaps being rewritten in place
    default:
        return false;
    }
}

// One line when the reason a file cannot be used changes, and one when it
// can be used again. Called with CConfigXML::m_Mutex held.
void ReportLoad(const std::string& path, const ConfigLoadResult& result)
{
    if (result.status == CONFIG_LOADED) {
        if (s_reported.erase(path))
            SkribLog("settings file \"%s\" is usable again", path.c_str());
        return;
    }
    const std::string why = DescribeConfigLoad(result);
    std::string& last = s_reported[path];
    if (last == why)
        return;
    last = why;
    SkribLog("settings file \"%s\" not used: it %s; its values are taken as defaults and it is not written",
             path.c_str(), why.c_str());
}
} // namespace

SettingsShape MeasureSettingsText(const char* text)
{
    SettingsShape shape;
    const char* deepest = nullptr; // the first element beyond each bound
    const char* crowded = nullptr;
    CXmlReading xml;
    // TiXmlDocument::Parse: a byte order mark at the very start means UTF-8;
    // otherwise the first declaration decides.
    xml.utf8 = IsByteOrderMark(text) && static_cast<unsigned char>(text[1]) == 0xbb;
    bool decided = xml.utf8;
    int open = 0; // elements whose content is being read
    const char* p = xml.SkipWhite(text);
    while (p && *p) {
        if (open > 0 && *p != '<') {
            p = xml.SkipCharacterData(p);
        } else if (open > 0 && XmlStartsWith(p, "</", false)) {
            // The library checks an end tag against the name of the open
            // element and stops reading at a mismatch. Taking every end tag
            // as a match reads on where the library stops: that can only
            // count more than it builds.
            p = strchr(p, '>');
            if (!p)
                break;
            ++p;
            --open;
        } else {
            switch (xml.Identify(p)) {
            case CXmlReading::NONE: // text outside any element: the library stops
                p = nullptr;
                continue;
            case CXmlReading::DECLARATION: {
                std::string encoding;
                p = xml.SkipDeclaration(p, encoding);
                if (open == 0 && !decided) {
                    decided = true;
                    xml.utf8 = encoding.empty() || XmlStartsWith(encoding.c_str(), "UTF-8", true) ||
                               XmlStartsWith(encoding.c_str(), "UTF8", true);
                }
                break;
            }
            case CXmlReading::COMMENT:
                p = xml.SkipComment(p);
                break;
            case CXmlReading::CDATA:
                p = xml.SkipCdata(p);
                break;
            case CXmlReading::UNKNOWN:
                p = xml.SkipUnknown(p);
                break;
            case CXmlReading::ELEMENT: {
                // The library builds (and recurses into) the element before
                // it reads the tag; a tag that breaks off still counts.
                const char* start = p;
                const int depth = open + 1;
                if (depth > shape.depth)
                    shape.depth = depth;
                if (depth > CONFIG_MAX_DEPTH && !deepest)
                    deepest = start;
                int attributes = 0;
                bool isOpen = false;
                p = xml.SkipStartTag(p, attributes, isOpen);
                if (attributes > shape.attributes)
                    shape.attributes = attributes;
                if (attributes > CONFIG_MAX_ATTRIBUTES && !crowded)
                    crowded = start;
                if (p && isOpen)
                    ++open;
                break;
            }
            }
        }
        p = xml.SkipWhite(p);
    }
    shape.deepestLine = deepest ? LineAt(text, deepest) : 0;
    shape.crowdedLine = crowded ? LineAt(text, crowded) : 0;
    return shape;
}

std::string DescribeConfigLoad(const ConfigLoadResult& result)
{
    const std::string line = result.line > 0 ? "line " + std::to_string(result.line) : "";
    switch (result.status) {
    case CONFIG_LOADED:
        return "is usable";
    case CONFIG_MISSING:
        return "is missing";
    case CONFIG_FOLDER_MISSING:
        return "is missing, and so is its folder";
    case CONFIG_UNREADABLE:
        return result.error ? std::string("cannot be read: ") + strerror(result.error) : "is " + result.detail;
    case CONFIG_EMPTY:
        return "is empty";
    case CONFIG_NOT_XML: {
        std::string where = line;
        if (!result.detail.empty())
            where += (where.empty() ? "" : ": ") + result.detail;
        return "is not XML" + (where.empty() ? "" : " (" + where + ")");
    }
    case CONFIG_TOO_LARGE:
        return "is larger than " + std::to_string(CONFIG_MAX_BYTES) + " bytes (" + result.detail + ")";
    case CONFIG_TOO_DEEP:
        return "nests elements deeper than " + std::to_string(CONFIG_MAX_DEPTH) + " levels (" + line + ")";
    case CONFIG_TOO_MANY_ATTRIBUTES:
        return "has more than " + std::to_string(CONFIG_MAX_ATTRIBUTES) + " attributes on one element (" + line + ")";
    }
    return "cannot be used";
}

bool ParseSettingsPort(const char* text, int& port, std::string& why)
{
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t' || *p == '\n')
        ++p;
    long value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (value <= 65535)
            value = value * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t' || *p == '\n')
        ++p;
    if (digits > 0 && *p == '\0' && value >= 1 && value <= 65535) {
        port = static_cast<int>(value);
        return true;
    }
    // Quote the value, shortened: it may be anything.
    std::string shown(text ? text : "", 0, 24);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
            c = '?';
    }
    if (text && strlen(text) > shown.size())
        shown += "...";
    why = "\"" + shown + "\" is no port from 1 to 65535";
    return false;
}

int ReadSettingsPort(CConfigXML& config, std::string* problem)
{
    const TiXmlElement* e = config.Find_Element("Global", "port");
    if (!e)
        return SETTINGS_PORT_DEFAULT;
    const char* text = e->Attribute("num");
    std::string why = "is missing";
    int port = 0;
    if (text && ParseSettingsPort(text, port, why))
        return port;
    if (problem)
        *problem = "settings server port Global/port/num " + why + "; using the default " +
                   std::to_string(SETTINGS_PORT_DEFAULT) + " (where the companion applications look)";
    return SETTINGS_PORT_DEFAULT;
}

CConfigXML::CConfigXML() : m_bOpened(false)
{}

CConfigXML::~CConfigXML() = default;

unsigned long CConfigXML::LoadAttemptCount()
{
    return s_loadAttempts.load();
}

bool CConfigXML::open(const char* path)
{
    wxMutexLocker lock(m_Mutex);
    m_bOpened = false;
    m_pDoc.reset(new TiXmlDocument());
    m_strPath = path ? path : "";
    m_result = ConfigLoadResult();
    if (m_strPath.empty()) {
        m_result.status = CONFIG_MISSING;
        m_result.error = ENOENT;
        return false;
    }

    std::string bytes;
    for (int attempt = 1;; ++attempt) {
        bool recent = false;
        m_result = ReadSettingsBytes(m_strPath, bytes, recent);
        std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument());
        if (m_result.status == CONFIG_LOADED)
            m_result = ParseSettingsText(bytes.data(), bytes.size(), *doc);
        ++s_loadAttempts; // counted once made, so that a test can act between attempts
        if (m_result.status == CONFIG_LOADED) {
            m_pDoc = std::move(doc);
            m_bOpened = true;
            break;
        }
        if (attempt >= CONFIG_LOAD_ATTEMPTS || !WorthWaiting(m_result, recent))
            break;
        wxMilliSleep(CONFIG_LOAD_INTERVAL_MS);
    }
    ReportLoad(m_strPath, m_result);
    return m_bOpened;
}

bool CConfigXML::openText(const char* data, size_t size)
{
    m_bOpened = false;
    m_strPath.clear();
    m_pDoc.reset(new TiXmlDocument());
    m_result = ParseSettingsText(data ? data : "", data ? size : 0, *m_pDoc);
    m_bOpened = m_result.status == CONFIG_LOADED;
    return m_bOpened;
}

int CConfigXML::RemoveStaleTemporaries(const char* path)
{
    if (!path || !*path)
        return 0;
    // save() writes next to the file a symbolic link points at.
    std::string target = path;
    if (char* real = realpath(path, nullptr)) {
        target = real;
        free(real);
    }
    const std::string folder = FolderOf(target);
    const std::string name = NameOf(target);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        pid_t pid = 0;
        if (!IsTemporaryName(entry->d_name, name, pid) || ProcessExists(pid))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    if (removed > 0)
        SkribLog("settings file \"%s\": removed %d temporary file%s of saves that were killed", target.c_str(), removed,
                 removed == 1 ? "" : "s");
    return removed;
}

bool CConfigXML::TextToSave(std::string& text, ConfigLoadResult* why) const
{
    text.clear();
    if (!m_pDoc || !m_bOpened)
        return false;
    TiXmlPrinter printer;
    m_pDoc->Accept(&printer);
    text = printer.Str();
    // Read it back as the next open() will. The library prints some values
    // as they are (a declaration's, for one), so a text can also read back
    // as something else: it must print again to itself.
    TiXmlDocument check;
    ConfigLoadResult result = ParseSettingsText(text.data(), text.size(), check);
    if (result.status == CONFIG_LOADED) {
        TiXmlPrinter again;
        check.Accept(&again);
        if (again.Str() != text) {
            result.status = CONFIG_NOT_XML;
            result.detail = "it would read back as something else";
        }
    }
    if (why)
        *why = result;
    return result.status == CONFIG_LOADED;
}

bool CConfigXML::save(std::string* why)
{
    wxMutexLocker lock(m_Mutex);
    if (!m_pDoc || !m_bOpened || m_strPath.empty())
        return false;
    std::string text;
    ConfigLoadResult check;
    std::string reason;
    if (!TextToSave(text, &check)) {
        reason = "the new text " + DescribeConfigLoad(check);
        SkribLogWarning("settings file \"%s\" not saved: %s", m_strPath.c_str(), reason.c_str());
    } else if (ReplaceFile(m_strPath, text, reason)) {
        return true;
    }
    if (why)
        *why = reason;
    return false;
}

void CConfigXML::close()
{
    m_bOpened = false;
    m_pDoc.reset();
}

TiXmlElement* CConfigXML::Find_Element(const char* section, const char* element)
{
    if (!section || !*section || !element || !*element || !m_pDoc || !m_bOpened)
        return nullptr;
    TiXmlElement* root = m_pDoc->RootElement();
    if (!root)
        return nullptr;
    TiXmlElement* sec = root->FirstChildElement(section);
    return sec ? sec->FirstChildElement(element) : nullptr;
}

std::vector<CConfigXML::Row> CConfigXML::readRows(const char* section, const char* element)
{
    std::vector<Row> rows;
    for (const TiXmlElement* e = Find_Element(section, element); e; e = e->NextSiblingElement(element)) {
        Row row;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            row.emplace_back(a->Name(), a->Value());
        rows.push_back(std::move(row));
    }
    return rows;
}

bool CConfigXML::readInt(const char* section, const char* element, const char* attribute, int& value, int defaultValue)
{
    const TiXmlElement* e = Find_Element(section, element);
    if (!e) {
        value = defaultValue;
        return false;
    }
    if (const char* text = AttributeText(e, attribute)) {
        int v;
        if (LeadingInt(text, v))
            value = v;
    }
    return true;
}

bool CConfigXML::writeInt(const char* section, const char* element, const char* attribute, int value)
{
    TiXmlElement* e = Find_Element(section, element);
    if (!e || !attribute)
        return false;
    e->SetAttribute(attribute, value);
    return true;
}

bool CConfigXML::readStr(const char* section, const char* element, const char* attribute, char* dest, size_t capacity)
{
    const TiXmlElement* e = Find_Element(section, element);
    if (!e)
        return false;
    if (const char* text = AttributeText(e, attribute))
        CopyText(text, dest, capacity);
    return true;
}

bool CConfigXML::writeStr(const char* section, const char* element, const char* attribute, const char* value)
{
    TiXmlElement* e = Find_Element(section, element);
    if (!e || !attribute)
        return false;
    e->SetAttribute(attribute, value ? value : "");
    return true;
}

bool CConfigXML::readMsg(const char* section, const char* element, char* dest, size_t capacity)
{
    const TiXmlElement* e = Find_Element(section, element);
    if (!e)
        return false;
    const char* text = e->GetText();
    CopyText(text ? text : "", dest, capacity);
    return true;
}

bool CConfigXML::readDot(const char* section, const char* element, const char* attribute, int& x, int& y)
{
    const TiXmlElement* e = Find_Element(section, element);
    if (!e)
        return false;
    int vx = x, vy = y;
    if (QueryDotAttribute(e, attribute, &vx, &vy) == TIXML_SUCCESS) {
        x = vx;
        y = vy;
    }
    return true;
}

bool CConfigXML::writeDot(const char* section, const char* element, const char* attribute, int x, int y)
{
    TiXmlElement* e = Find_Element(section, element);
    if (!e || !attribute)
        return false;
    SetDotAttribute(e, attribute, x, y);
    return true;
}

bool CConfigXML::readDot(const char* section, const char* element, const char* prefix, int count, wxPoint* points)
{
    return ReadDotList(Find_Element(section, element), prefix, count, points, QueryDotAttribute);
}

bool CConfigXML::writeDot(const char* section, const char* element, const char* prefix, int count,
                          const wxPoint* points)
{
    return WriteDotList(Find_Element(section, element), prefix, count, points, SetDotAttribute);
}

bool CConfigXML::readDot(const char* section, const char* element, const char* prefix, int count, wxRealPoint* points)
{
    return ReadDotList(Find_Element(section, element), prefix, count, points, QueryRealDotAttribute);
}

bool CConfigXML::writeDot(const char* section, const char* element, const char* prefix, int count,
                          const wxRealPoint* points)
{
    return WriteDotList(Find_Element(section, element), prefix, count, points, SetRealDotAttribute);
}
