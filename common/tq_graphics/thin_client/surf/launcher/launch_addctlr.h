// Adding a system to the saved list, or editing or deleting a saved one.
//
// CSystemSearch is the short search of "Configure my System Now": its
// thread "SearchThread" asks the local network for controllers (the locator
// request every 300 ms) for up to 2 s and takes the first reply that names
// a controller. It never touches a widget: the main thread takes the result
// (TakeResult) and fills the form.
//
// Threads: CSystemSearch's public methods on the owner's thread, the notify
// callback on the search thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tq_os/tqthread.h"

struct SystemSearchOptions {
    uint32_t limitMs = 2000; // the whole search
    uint32_t waitMs = 100;   // one wait for a reply
    uint32_t periodMs = 300; // requests
    uint16_t port = 0;       // 0: the locator's own port
};

class CSystemSearch {
public:
    explicit CSystemSearch(const SystemSearchOptions& options = SystemSearchOptions());
    // Stops and joins the thread.
    virtual ~CSystemSearch();
    CSystemSearch(const CSystemSearch&) = delete;
    CSystemSearch& operator=(const CSystemSearch&) = delete;

    // Starts the search (once).
    void Start();
    // Ends the search early and waits for the thread (bounded).
    void Stop();

    // Called on the search thread when it has finished.
    void SetNotify(std::function<void()> notify);
    // True once the search has finished (the first time only): `name` is
    // the controller's name, empty when none answered.
    bool TakeResult(std::u16string* name);

    struct State;

private:
    std::shared_ptr<State> m_state;
    CTQThread m_thread;
};
