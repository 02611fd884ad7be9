#include "kestrel_ts_opengl/kestrel_ts_opengl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "kestrel_ts_opengl/cmdline.h"
#include "kestrel_ts_opengl/dispatch_images.h"
#include "kestrel_ts_opengl/dispatch_streams.h"
#include "kestrel_ts_opengl/mainwnd.h"
#include "kestrel_ts_opengl/window_dress.h"
#include "platform/audio/audio_device.h"
#include "platform/gfx/events.h"
#include "platform/os/computer.h"
#include "platform/os/folders.h"
#include "platform/os/shell.h"
#include "platform/os/sockfile.h"
#include "platform/os/trace.h"
#include "platform/os/utf.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/tqquery.h"
#include "tq_comm/tqserver.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_media/media/audio_level_source.h"
#include "tq_media/media/media_types.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_media/sound/caplayer.h"
#include "tq_surf/surf_types.h"
#include "tq_surf/text_atlas.h"

namespace {

// Default window: the 1024 x 576 reference screen, or the whole screen
// when that is no larger than 800 x 600.
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 576;
constexpr int kSmallScreenWidth = 800;
constexpr int kSmallScreenHeight = 600;
// How long a parent has to hand the link over through /SOCKFILE:.
constexpr int kSockFileWaitMs = 5000;
// How long the exit waits for media playbacks still finishing on their own
// threads, and, within that, for camera views' threads: those were told to
// stop and their camera waits cut off, so they end at once unless a wait
// that nothing cuts short holds them (a connect, a name look-up). The
// program then ends within about 2 s whatever a camera does.
constexpr uint32_t kPlaybackFinishMs = 2000;
constexpr uint32_t kCameraFinishMs = 1000;

CTQString Wide(const std::string& ascii)
{
    std::u16string w(ascii.begin(), ascii.end());
    return CTQString(w.c_str());
}

// Names from the system (folders, the computer's name): bytes that are not
// UTF-8 are carried through, so a folder name converts back unchanged.
CTQString WideFromUtf8(const std::string& utf8)
{
    std::u16string w = platform::Utf8ToUtf16(utf8, platform::BadText::KeepBytes);
    return CTQString(w.c_str());
}

void SetClientIdentity(CTQServer* session)
{
    uint32_t address = 0, mask = 0;
    uint8_t mac[6] = {};
    GetAdapterAddress(0, &address, &mask, mac);
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    session->SetClientIdentity(Wide(text), WideFromUtf8(platform::ComputerName()), CTQString("WINDOWS"),
                               CTQString("WINDOWS"));
}

// A start-up failure that the user has to know about: one line on
// standard error whether or not the trace is on, and the trace.
void ReportStartFailure(const std::string& text)
{
    std::string line = "kestrel: " + text + "\n";
    platform::WriteStandardError(line.data(), line.size());
    DebugTraceError("ERROR: start: %s\n", text.c_str());
}

// A handed-over link: adopted, then asked for the controller's version. A
// link that does not answer is closed. Empty when the link stands, else
// why it does not.
std::string AdoptLink(CTQServer* session, platform::Socket s)
{
    session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(u""), 0);
    if (!session->AttachSocket(s))
        return "the handed-over descriptor " + std::to_string(s) + " is not a connected stream socket";
    CTQQuery query(session);
    query.SetTimeout(kQueryTimeoutMs);
    CTQMSG request(0, TQMSG_CLIENT_READY, 0, 1);
    CTQMSG* reply = nullptr;
    if (!query.Query(&reply, &request)) {
        if (session->GetConnection() != nullptr)
            session->GetConnection()->CloseConnection();
        return "the controller did not answer on the handed-over link within " +
               std::to_string(kQueryTimeoutMs / 1000) + " s";
    }
    return std::string();
}

} // namespace

std::string GetCacheFolderPath()
{
    std::string folder = platform::CacheFolder();
    if (!folder.empty() && platform::MakeFolders(folder))
        return folder;
    CTQString module = GetModuleFolder();
    return platform::Utf16ToUtf8(module.GetWide(), platform::BadText::KeepBytes);
}

CTQString GetCacheFolder()
{
    return WideFromUtf8(GetCacheFolderPath());
}

CTQString GetAppDataFolder()
{
    return WideFromUtf8(platform::ConfigFolder());
}

bool IsWebAddress(const std::string& text)
{
    auto startsWith = [&text](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (text.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
                return false;
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://"))
        return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

int RunProgram(const CTQString& target)
{
    CTQString copy(target);
    std::string text = platform::Utf16ToUtf8(copy.GetWide());
    if (!IsWebAddress(text)) {
        DebugTraceError("open refused (only http and https addresses are opened): %s\n", text.c_str());
        return 0;
    }
    if (!platform::OpenWithDesktop(text)) {
        DebugTraceError("open: %s did not start for %s\n", platform::kDesktopOpener, text.c_str());
        return 0;
    }
    return 1;
}

namespace {

// The link the command line asks for: a handed-over one, else the
// loopback. Why a link asked for did not open goes to the user: on
// standard error now, in the message that ends the program later (the
// text returned; empty when the link stands or none was asked for).
std::string OpenRequestedLink(CTQServer* session, const CommandLine& cl)
{
    std::string linkFailure;
    platform::Socket handed = cl.socket;
    if (handed == -1 && cl.haveSockFile) {
        handed = platform::ReceiveSocketFromFile(cl.sockFile, kSockFileWaitMs);
        // Then the start goes on as if the option were not there.
        if (handed == -1)
            ReportStartFailure("no link came through the hand-over file " + cl.sockFile);
    }
    if (handed != -1)
        linkFailure = AdoptLink(session, handed);

    // Loopback. Where nothing answers, the user is told what to look at.
    std::string check;
    if (!session->IsConnected() && cl.loopbackPort != 0 && cl.loopbackPort != kLoopbackMarker) {
        session->SetClientKind(CLIENT_KIND_VIEWER, CTQString(u""), 0);
        std::string why;
        linkFailure = session->ConnectLocalPort(cl.loopbackPort, &why) ? std::string() : why;
        if (!linkFailure.empty())
            check = "Is the controller running, and listening on port " + std::to_string(cl.loopbackPort) +
                    " of this computer?";
    }
    if (linkFailure.empty())
        return linkFailure;
    if (check.empty()) {
        ReportStartFailure(linkFailure);
        return linkFailure;
    }
    ReportStartFailure(linkFailure + ". " + check);
    return linkFailure + "\n\n" + check;
}

// The fonts and the image store. The cache folder exists from here on; the
// fonts live in it. The start-up font server draws until the controller
// names a font, and the text atlases of the surf framework are ours. The
// built-in images are decoded now, their textures made at their first draw.
CGraphicStore* SetUpFontsAndImages()
{
    SetFontFolder(GetCacheFolderPath().c_str());
    SetFontServer(new CWindowsFontServer());
    GetFontServer()->LoadFontBundle(0);
    SetSurfTextAtlasFactory(CTextAtlas::Create);

    CGraphicStore* store = new CGraphicStore();
    store->SetHost(GetImageStoreHost());
    SetGraphicStore(store);
    RegisterBuiltinImages(*store);
    return store;
}

// The window's size: the default, or a small screen whole; then what the
// command line asks for; full screen takes the screen's.
void ChooseWindowSize(const CommandLine& cl, int* width, int* height)
{
    *width = kDefaultWidth;
    *height = kDefaultHeight;
    int screenW = 0, screenH = 0;
    bool haveScreen = GfxGetScreenSize(&screenW, &screenH);
    if (haveScreen && screenW <= kSmallScreenWidth && screenH <= kSmallScreenHeight) {
        *width = screenW;
        *height = screenH;
    }
    if (cl.haveWidth)
        *width = cl.width;
    if (cl.haveHeight)
        *height = cl.height;
    if ((cl.windowFlags & kWindowFullScreen) && haveScreen) {
        *width = screenW;
        *height = screenH;
    }
}

// What the program made before the window, released in the order that
// nothing released first is still used by what goes later.
void ReleaseProgramParts(std::unique_ptr<CStreamServerSetup>& streams, CGraphicStore* store, CTQServer* session)
{
    streams.reset();
    SetSurfLevelSource(nullptr);
    delete SetAudioPlayer(nullptr);
    // The sound devices the player (and the stream server's recorder)
    // gave back are closed on the audio layer's own thread: that ends here.
    platform::FinishAudioCloses();
    delete store;
    delete session;
    delete SetFontServer(nullptr);
}

} // namespace

int AppMain(const char* commandLine)
{
    // Clocks.
    InitStopWatchFrequency();
    InitPerfFrequency();

    // The widget classes the controller's pages are built from.
    RegisterAllSurfTypes();
    RegisterMediaSurfTypes();

    // The session and who we are.
    std::string config = platform::ConfigFolder();
    if (!config.empty())
        platform::MakeFolders(config);
    CTQServer* session = new CTQServer(config.empty() ? std::string("servers.txt") : config + "/servers.txt");
    SetClientIdentity(session);

    // The one audio output; what it reports goes to the controller. The
    // rectangle surf's meters read their levels from it.
    CClientAudioPlayer* player = new CClientAudioPlayer();
    player->SetSender([session](CTQMSG& msg) { session->Send(&msg); });
    SetAudioPlayer(player);
    CAudioLevelSource levels;
    SetSurfLevelSource(&levels);
    // The viewer's own media sender and the scopes' audio feeds.
    auto streams = std::make_unique<CStreamServerSetup>(session);

    CommandLine cl = ReadCommandLine(commandLine);
    std::string linkFailure = OpenRequestedLink(session, cl);

    // A named system: the launcher logs in with these.
    if (cl.mode == CONNECT_DASH && !cl.systemId.IsEmpty())
        session->SetLoginInfo(0, cl.systemId, cl.password, cl.userId, cl.access, 1);

    CGraphicStore* store = SetUpFontsAndImages();

    int width = 0;
    int height = 0;
    ChooseWindowSize(cl, &width, &height);

    if (GetMainWnd() != nullptr)
        ReportAssert("kestrel_ts_opengl", 612, 1);
    CDXYRect rect(cl.rootX, cl.rootY, width, height);
    CMainWnd* root = new CMainWnd(rect, rect, 0, cl.windowFlags, session);
    root->SetStartFailure(linkFailure);

    // Without a display there is nothing to show a message on, and GL is
    // not to blame: the reason goes to standard error and the program ends.
    // Any other window failure shows as a GL that cannot be used (with its
    // message box), after the reason.
    DressMainWindow();
    bool windowMade = root->CreateMainWindow();
    const GfxWindow& window = root->GetWindow();
    if (!windowMade)
        ReportStartFailure(!window.GetFailure().empty() ? window.GetFailure()
                                                        : std::string("cannot create the window"));
    if ((!windowMade && window.GetFailureKind() == GfxWindow::Failure::NoDisplay) || !root->InitGL()) {
        delete root;
        ReleaseProgramParts(streams, store, session);
        GfxEventsQuit();
        return 1;
    }

    // The worker, and what the user sees first: without a link the
    // launcher (whose first screen connects a named system).
    int kind = session->GetClientKind();
    if (session->GetAutoStart() != 1 && ((kind >= 4 && kind <= 7) || session->IsConnected()))
        root->StartWorker();
    if (!session->IsConnected())
        root->OnConnectionState(0);

    // The main loop, then shutdown. A launcher connection still under way
    // ends first, so that the launcher's threads can be joined.
    int result = root->Run();
    // A link the command line asked for that never opened: whatever ended
    // the program after that (the box's OK, the window closed), it failed.
    if (!linkFailure.empty())
        result = 1;
    session->StopConnecting();
    bool workerGone = root->StopWorker();
    if (workerGone) {
        delete root;
        // A media playback or a camera view deleted with the tree may still
        // be finishing on its own threads (a camera's were told to stop and
        // their waits cut off): given a moment to end before exit. One that
        // has not ended by then is left running, detached; it no longer
        // reaches the root or the session.
        const uint32_t start = TQGetTickCount();
        CSurfMediaPlayback::WaitForFinishingPlaybacks(kPlaybackFinishMs);
        const uint32_t spent = GetTickDelta(start);
        const uint32_t left = spent < kPlaybackFinishMs ? kPlaybackFinishMs - spent : 0;
        if (!CSurfRTSP::WaitForFinishingViews(std::min(left, kCameraFinishMs)))
            DebugTraceError("shutdown: a camera view's thread still runs; left to the process's end\n");
        ReleaseProgramParts(streams, store, session);
    } else {
        // A thread still uses them; the process ends without them.
        DebugTraceError("shutdown: a thread did not stop; the root and the session are left\n");
        SetSurfLevelSource(nullptr);
        (void)streams.release();
    }
    // The window was left to the process's end (ReleaseGL), and SDL with it.
    GfxEventsLeaveForExit();
    return result;
}
