// A lock that two programs share by name: the stand-in for a named mutex.
//
// The lock is flock() on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder with the user id in the
// name, opened without following links). Another process that holds the
// lock makes Acquire wait; the lock goes when the holder closes the file or
// ends, so a crashed holder never leaves it taken.
//
// Threads: an object belongs to one thread at a time. flock locks belong
// to the open file, so two objects of one process exclude each other as
// two processes do.
#pragma once

#include <string>

namespace platform {

// The folder lock files go to (no trailing '/').
std::string RuntimeFolder();

class NamedLock {
public:
    // The lock file of that name; nothing is opened yet.
    explicit NamedLock(const std::string& name);
    // Closes the file, which gives the lock up.
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Creates or opens the lock file (mode 0600). true when it is open.
    bool Open();
    // Waits up to ms milliseconds (polling) for the lock. true when held.
    // Fails at once when the file is not open.
    bool Acquire(int ms);
    // Gives the lock up; the file stays open.
    void Release();

    const std::string& GetPath() const { return m_path; }
    bool IsHeld() const { return m_held; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace platform
