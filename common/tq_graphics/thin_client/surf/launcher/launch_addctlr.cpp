/*
 * Runs one network search on a worker thread and hands its result over once. The owner and the
 * thread each hold a share of State, so it outlives whichever finishes first. The stop flag and
 * the wake socket carry the order to end, while the result and the callback pass under the mutex.
 */
#include "tq_graphics/thin_client/surf/launcher/launch_addctlr.h"

#include <atomic>
#include <mutex>

#include "tq_comm/syslocator.h"
#include "tq_util/sockpair.h"
#include "tq_util/tqtime.h"

// ---- CSystemSearch -------------------------------------------------------------------

namespace {

// The search ends within one wait once told; the join allows well beyond.
constexpr uint32_t kSearchJoinMs = 2000;
constexpr size_t kSearchStack = 256 * 1024;

} // namespace

struct CSystemSearch::State {
    explicit State(const SystemSearchOptions& o) : options(o) {}
    void Run();

    const SystemSearchOptions options;
    std::atomic<bool> stop{false};
    CSockPair wake;

    std::mutex lock; // guards what follows
    bool finished = false;
    bool taken = false;
    std::u16string name;
    std::function<void()> notify;
};

void CSystemSearch::State::Run()
{
    CSysLocator locator(options.periodMs);
    if (options.port != 0)
        locator.SetPort(options.port);
    locator.SetWakeSocket(wake.GetReadSocket());
    uint8_t reply[kLocatorReplySize];
    std::u16string found;
    const uint32_t start = TQGetTickCount();
    while (!stop.load() && GetTickDelta(start) < options.limitMs) {
        if (!locator.Find(reply, options.waitMs) || !LocatorReplyMatches(reply, 1))
            continue;
        // A controller that gives no name fills nothing in.
        const std::string_view n = LocatorReplyName(reply, kLocatorReplySize);
        if (n.empty())
            continue;
        // Each byte becomes one UTF-16 unit. Without the unsigned cast, 0xE9 in a signed char
        // would widen to 0xFFE9 instead of 0x00E9.
        for (char c : n)
            found.push_back(char16_t(static_cast<unsigned char>(c)));
        break;
    }
    std::function<void()> n;
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        name = found;
        // The callback is copied under the lock and called after its release, so it may call
        // TakeResult, which takes the same mutex.
        n = notify;
    }
    if (n)
        n();
}

namespace {

using SearchStatePtr = std::shared_ptr<CSystemSearch::State>;

uint32_t SearchThread(void* param)
{
    std::unique_ptr<SearchStatePtr> state(static_cast<SearchStatePtr*>(param));
    (*state)->Run();
    return 0;
}

} // namespace

CSystemSearch::CSystemSearch(const SystemSearchOptions& options) : m_state(std::make_shared<State>(options))
{}

CSystemSearch::~CSystemSearch()
{
    Stop();
}

void CSystemSearch::Start()
{
    if (m_thread.IsStarted())
        return;
    // The thread gets a heap copy of the shared pointer through its void* parameter; SearchThread
    // takes ownership and deletes it.
    m_thread.Start(SearchThread, new SearchStatePtr(m_state), kSearchStack, "SearchThread");
}

void CSystemSearch::Stop()
{
    // The flag is set before the signal, so a woken thread finds it set. Nothing resets it: a
    // search started after Stop ends at once with an empty name.
    m_state->stop.store(true);
    m_state->wake.Signal();
    m_thread.WaitOrKill(kSearchJoinMs);
}

void CSystemSearch::SetNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->notify = std::move(notify);
}

bool CSystemSearch::TakeResult(std::u16string* name)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->finished || m_state->taken)
        return false;
    // The result is used up even when name is null.
    m_state->taken = true;
    if (name != nullptr)
        *name = m_state->name;
    return true;
}
