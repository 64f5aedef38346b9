/*
 * Connects a companion program to the driver's settings server through the toolkit's TCP IPC on
 * the loopback address. FindWorkDir and ReadServerPort locate the settings file and take the port
 * from it by the driver's own rule. OpenSettingsLink connects for a topic and, on failure, probes
 * the port to tell a refusal from an absent driver. The connection hands advise data and
 * disconnects to its onAdvise and onLost callbacks through deferred calls on m_defer.
 */
#include "companions/common/SettingsLink.h"

#include "config/ConfigXML.h"
#include "platform/linux/SocketOptions.h"

#include <wx/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

class CSettingsClient : public wxTCPClient
{
public:
    // Every connection this client makes is a CSettingsConnection, which is what lets
    // OpenSettingsLink cast the result.
    wxConnectionBase* OnMakeConnection() override { return new CSettingsConnection; }
};

// Whether anything accepts TCP connections on 127.0.0.1:port.
bool Listening(int port)
{
    // The probe socket is closed right after the connect. SOCK_CLOEXEC keeps it out of any program
    // started meanwhile.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindWorkDir(const std::string& given)
{
    // An explicit folder wins. Otherwise the working folder is used only if it holds the settings
    // file as a regular file.
    if (!given.empty())
        return given;
    if (FileExists(CONFIG_FILE))
        return ".";
    return SKRIB_STATE_DIR;
}

int ReadServerPort(const std::string& workDir)
{
    const std::string path = workDir + "/" CONFIG_FILE;
    int port = SETTINGS_PORT_DEFAULT;
    if (!FileExists(path))
        return port; // not waited for: the store retries a missing file
    CConfigXML config;
    if (config.open(path.c_str()))
        port = ReadSettingsPort(config); // the driver's own rule, so that both meet
    config.close();
    return port;
}

const char* LinkResultText(LinkResult result)
{
    switch (result) {
    case LINK_OK:
        return "connected";
    case LINK_NO_DRIVER:
        return "the driver is not running (nothing listens on its settings port)";
    case LINK_REFUSED:
        return "the driver refused the topic";
    case LINK_NO_BOARD:
        return "no board is active (or the board did not start the run)";
    case LINK_LOST:
        return "the driver closed the connection";
    }
    return "?";
}

bool CSettingsConnection::OnAdvise(const wxString&, const wxString& item, const void* data, size_t size, wxIPCFormat)
{
    // The toolkit reuses its buffer: the bytes go along as a copy.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> payload(bytes, bytes + size);
    // The handler runs later from m_defer, not inside the toolkit's callback. The copy held by the
    // lambda keeps the bytes valid until then.
    m_defer.CallAfter([this, item, payload] {
        if (onAdvise)
            onAdvise(item, payload.data(), payload.size());
    });
    return true;
}

bool CSettingsConnection::OnDisconnect()
{
    // The flag is set at once, ahead of the deferred onLost call.
    m_bLost = true;
    m_defer.CallAfter([this] {
        if (onLost)
            onLost();
    });
    return true;
}

void CSettingsConnection::SetNoDelay()
{
    // The leading :: calls the free SetNoDelay on the raw descriptor, not this member.
    if (m_sock && m_sock->IsOk())
        ::SetNoDelay(m_sock->GetSocket());
}

LinkResult OpenSettingsLink(int port, const wxString& topic, std::unique_ptr<CSettingsConnection>& connection)
{
    // Emptied first, so the pointer stays empty on every failure.
    connection.reset();
    CSettingsClient client;
    wxConnectionBase* made = client.MakeConnection("127.0.0.1", wxString::Format("%d", port), topic);
    if (!made)
        // Told apart afterwards, so that a working connect is not preceded
        // by a connection the server would have to turn away.
        return Listening(port) ? LINK_REFUSED : LINK_NO_DRIVER;
    connection.reset(static_cast<CSettingsConnection*>(made));
    connection->SetNoDelay();
    return LINK_OK;
}
