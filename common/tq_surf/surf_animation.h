// Property animations of surfs and the root's list of animating surfs.
//
// An animation moves one value of a surf (alpha, a rotation, dim, tint, a
// layout x) or one rectangle (layout, scale, morph, a widget's view) from a
// start to a target over a duration along a curve. Time is the 10 MHz
// performance counter of platform/os/clock.h (tests install a manual clock);
// every difference is taken in 64 bits. Each surf keeps its animations in a
// singly linked list, newest first; the root keeps the surfs that have
// animations in a CSurfAnimatingList and steps them once per main-loop pass.
//
// Threads: animations are created, stepped and deleted under the root's
// animation lock (CSurfAnimatingList::GetLock).
#pragma once

#include <cstdint>
#include <vector>

#include "tq_core/os/tqthread.h"
#include "tq_core/util/tqrect.h"

class CSurf;

// Animation kinds that the base surf applies (CSurf::ApplyAnimation).
enum {
    SURF_ANIM_LAYOUT_RECT = 6,
    SURF_ANIM_ALPHA = 7,
    SURF_ANIM_SCALE_RECT = 9,
    SURF_ANIM_ROTATE_X = 20,
    SURF_ANIM_ROTATE_Y = 21,
    SURF_ANIM_ROTATE_Z = 22,
    SURF_ANIM_JOG_DOWN = 23,
    SURF_ANIM_JOG_UP = 24,
    SURF_ANIM_NUDGE = 30,
    SURF_ANIM_DIM = 34,
    SURF_ANIM_VIEW_RECT = 62,
    SURF_ANIM_TINT = 67,
    SURF_ANIM_MORPH = 68,
    SURF_ANIM_FLIP_FIRST = 69, // 69-72: flip sides 0-3
    SURF_ANIM_FLIP_SIDE1 = 70,
    SURF_ANIM_FLIP_SIDE2 = 71,
    SURF_ANIM_FLIP_LAST = 72,
    SURF_ANIM_ROTATE_X0 = 73, // 73-75: X, Y, Z of layout 0
    SURF_ANIM_ROTATE_Y0 = 74,
    SURF_ANIM_ROTATE_Z0 = 75,
    SURF_ANIM_ROTATE_X1 = 76, // 76-78: X, Y, Z of layout 1
    SURF_ANIM_ROTATE_Y1 = 77,
    SURF_ANIM_ROTATE_Z1 = 78,
};

// Animation flags.
enum : uint32_t {
    SURF_ANIM_FLAG_DEFAULT = 1,
    SURF_ANIM_FLAG_BACKGROUND = 2,    // Animate: make it a background animation
    SURF_ANIM_FLAG_ALPHA_ON = 0x400,  // rotations: alpha 255 once past half way
    SURF_ANIM_FLAG_ALPHA_OFF = 0x800, // rotations: alpha 0 once past half way
    SURF_ANIM_FLAG_RAISE = 0x2000,    // rectangles: raise the surf once past half way
};

// Milliseconds from `start` to `now` on the performance counter; 0 when the
// start lies ahead.
int64_t PerfElapsedMs(int64_t start, int64_t now);

class CSurfAnimation {
public:
    // Starts now. A duration of 0 jumps to the target at the first step; so
    // does an animation whose start and target are equal.
    CSurfAnimation(int layout, int kind, int from, int to, uint32_t duration, uint32_t delay, int curve);
    virtual ~CSurfAnimation() = default;

    CSurfAnimation(const CSurfAnimation&) = delete;
    CSurfAnimation& operator=(const CSurfAnimation&) = delete;

    // Sets the start time unless the value has already changed.
    virtual void SetStartTime(int64_t time);
    // Thousandths of the way.
    virtual int GetProgress();
    virtual CDXYRect GetTargetRect();
    virtual CDXYRect GetCurrentRect();
    virtual uint32_t GetCurrentColor();
    // Rectangle animations head for a new target; 1 when they do.
    virtual int RetargetRect(const CTQRect& rect);
    // Goes on from the current value toward a new target over a new
    // duration, starting now; 1 when it does.
    virtual int Retarget(int to, uint32_t duration);
    // 1 when the value changed.
    virtual int Step(int64_t time);
    // Current rate of change, signed in the direction of motion; 0 for a
    // duration of 0.
    virtual int GetVelocity();
    // The performance-counter value from which a step ends the animation,
    // as its start, delay, hold and duration stand now: INT64_MIN when any
    // step ends it, INT64_MAX when it has no end it can tell in advance (a
    // follow move chases a target that may keep moving).
    virtual int64_t GetEndTime() const;

    // Milliseconds from the start time to `time`.
    int64_t GetElapsedMs(int64_t time) const;

    int GetKind() const { return m_kind; }
    int GetLayout() const { return m_layout; }
    int GetCurrent() const { return m_current; }
    int GetFrom() const { return m_from; }
    int GetTo() const { return m_to; }
    uint32_t GetDuration() const { return m_duration; }
    uint32_t GetDelay() const { return m_delay; }
    int GetCurve() const { return m_curve; }
    int IsDone() const { return m_done; }
    int HasChanged() const { return m_changed; }
    int GetSteps() const { return m_steps; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    int GetKey() const { return m_key; }
    void SetKey(int key) { m_key = key; }
    const void* GetOwner() const { return m_owner; }
    void SetOwner(const void* owner) { m_owner = owner; }
    int IsBackground() const { return m_background; }
    void SetBackground(int background) { m_background = background; }
    uint32_t GetHold() const { return m_hold; }
    void SetHold(uint32_t ms) { m_hold = ms; }
    int64_t GetStartTime() const { return m_startTime; }
    float GetAcceleration() const { return m_acceleration; }
    int GetSpeed() const { return m_speed; }
    uint32_t GetRampTime() const { return m_rampTime; }
    int GetRampValue() const { return m_rampValue; }
    CSurfAnimation* GetNext() const { return m_pNext; }

protected:
    friend class CSurf;
    friend class CSurfAnimatingList;

    // Curve constants for a duration (the three-phase curve's ramps are at
    // least 1 ms, so short durations never divide by 0).
    void SetCurveConstants(uint32_t duration);
    // Milliseconds into the movement: elapsed less delay and hold, at most
    // the duration.
    int64_t GetActiveMs(int64_t time) const;
    // The counter value `ms` after the start time (rounded up, so that
    // GetElapsedMs reaches `ms` there); INT64_MAX when past the counter's
    // range.
    int64_t EndAfterMs(int64_t ms) const;

    int m_steps = 0;
    uint32_t m_flags = SURF_ANIM_FLAG_DEFAULT;
    int m_key = 0;
    const void* m_owner = nullptr;
    int m_kind;
    int m_current;
    int m_from;
    int m_to;
    uint32_t m_duration;
    uint32_t m_delay;
    int m_done = 0;
    int m_changed = 0;
    CSurfAnimation* m_pNext = nullptr;
    uint32_t m_hold = 0;
    int m_curve;
    float m_acceleration = 1.0f;
    int m_speed = 1;
    uint32_t m_rampTime = 0;
    int m_rampValue = 0;
    int64_t m_startTime;
    int m_layout;
    int m_background = 0;
    // Tells the animation apart from every other of the process, even one
    // made later at the same address.
    uint64_t m_serial;
    // Stopped while its surf was stepping; deleted when the step ends.
    bool m_removed = false;
};

// Rectangle kinds 6, 9, 30 and 62. The curve constants live in the base
// fields with values of their own (positions in millionths of the way).
class CSurfAnimationPosition : public CSurfAnimation {
public:
    CSurfAnimationPosition(int layout, int kind, uint32_t flags, const CTQRect& from, const CTQRect& to,
                           uint32_t duration, uint32_t delay, int curve, int background);

    int GetProgress() override { return m_progress; }
    CDXYRect GetTargetRect() override { return CDXYRect(m_target); }
    CDXYRect GetCurrentRect() override { return CDXYRect(m_currentRect); }
    int RetargetRect(const CTQRect& rect) override;
    int Step(int64_t time) override;

    CDXYRect GetStartRect() const { return CDXYRect(m_start); }

private:
    int StepFollow(int64_t time);
    int StepNudge(int64_t time);
    int StoreRect(const CTQRect& rect);

    int m_progress = 0;
    CTQRect m_start;
    CTQRect m_target;
    CTQRect m_currentRect;
};

// Morph (kind 68): the surf's morph rectangle moves between its own root
// rectangle and another surf's, linearly.
class CSurfAnimationTransform : public CSurfAnimation {
public:
    CSurfAnimationTransform(int layout, CSurf* surf, CSurf* other, int direction, uint32_t flags, uint32_t duration,
                            uint32_t delay, int curve, int background);

    // Takes the start and end rectangles again (the surfs may have moved
    // since construction, where they were first taken); the start time
    // stays.
    void SetStartTime(int64_t time) override;
    int64_t GetEndTime() const override;
    CDXYRect GetTargetRect() override { return CDXYRect(m_end); }
    CDXYRect GetCurrentRect() override { return CDXYRect(m_currentRect); }
    int Step(int64_t time) override;

    CDXYRect GetStartRect() const { return CDXYRect(m_start); }
    uint32_t GetOtherId() const { return m_otherId; }

private:
    void TakeRects(CSurf* other);

    CTQRect m_start;
    CTQRect m_end;
    CTQRect m_currentRect;
    CSurf* m_pSurf;     // the animated surf, which owns the animation
    uint32_t m_otherId; // the other surf, found from the root when needed
    int m_direction;
};

// Colour kinds chosen by widgets: the current value runs 0-100 between two
// 0x00BBGGRR colours.
class CSurfAnimationColor : public CSurfAnimation {
public:
    CSurfAnimationColor(int kind, uint32_t fromColor, uint32_t toColor, uint32_t duration);

    uint32_t GetCurrentColor() override;

private:
    uint32_t m_fromColor;
    uint32_t m_toColor;
};

// Jogs (kinds 23, 24, and the widget kinds 52-54 and 86-88): a value moving
// at a constant speed in units per second. Always a background animation.
class CSurfJogAnimation : public CSurfAnimation {
public:
    CSurfJogAnimation(int layout, int kind, int from, int to, int speed, int value);

    void SetStartTime(int64_t time) override {}
    int Step(int64_t time) override;
    int64_t GetEndTime() const override;

    int GetJogSpeed() const { return m_jogSpeed; }
    int GetValue() const { return m_value; }

private:
    int m_jogSpeed;
    int m_value;
};

// Momentum after a fling: from + v t - sign(v) d t^2 / 2, held within
// [minimum, maximum]; it ends after |v| / d seconds or at a bound.
class CSurfDecelAnimation : public CSurfAnimation {
public:
    CSurfDecelAnimation(int layout, int kind, int from, int velocity, float deceleration, int minimum, int maximum);

    int Retarget(int to, uint32_t duration) override { return 0; }
    int Step(int64_t time) override;

    int GetInitialVelocity() const { return m_velocity; }

private:
    int m_velocity;
    float m_deceleration;
    int m_minimum;
    int m_maximum;
};

// The root's list of surfs that have animations, linked through each surf's
// next-animating field, newest first. It owns the animation lock.
//
// Threads: Add, Remove, Contains and IsEmpty are called with the lock held;
// Step, SetAnimationStartAll, TakeSettleSnapshot and IsSettling take it
// themselves. Step runs on the main thread; a surf callback during Step may
// delete any surf (its destructor leaves the list through Remove, which
// keeps the walk valid).
class CSurfAnimatingList {
public:
    CSurfAnimatingList() = default;
    CSurfAnimatingList(const CSurfAnimatingList&) = delete;
    CSurfAnimatingList& operator=(const CSurfAnimatingList&) = delete;

    CTQCritical& GetLock() { return m_lock; }

    // Links the surf at the head unless it is listed; true when it was added.
    bool Add(CSurf* surf);
    void Remove(CSurf* surf);
    bool Contains(CSurf* surf) const;
    bool IsEmpty() const { return m_pHead == nullptr; }

    enum StepResult {
        STEP_IDLE = 0,    // no surf was animating
        STEP_RUNNING = 1, // a foreground animation remains
        STEP_SETTLED = 2, // surfs were animating and no foreground one remains
    };
    // CSurf::StepAnimations on each listed surf with one time stamp; a surf
    // that has none left leaves the list and then gets
    // CSurf::OnAnimationsFinished.
    StepResult Step(int64_t time);
    void SetAnimationStartAll(int64_t time);

    // What the settle wait of an animation batch waits for: the foreground
    // animations that run when the wait begins and that will be done by its
    // deadline, whoever started them, each as it stood then (which one, and
    // its end). One that runs past the deadline is left out, so that an
    // animation ordered minutes or hours long holds no batch; so is a
    // follow move, which has no end of its own.
    struct SettleEntry {
        uint64_t serial;
        int64_t end;
    };
    using SettleSnapshot = std::vector<SettleEntry>;
    // Sorted by serial. Takes the lock (and waits for nothing else); any
    // thread.
    SettleSnapshot TakeSettleSnapshot(int64_t deadline);
    // True while an animation of the snapshot still runs and, at `now`,
    // either its end as taken has not come or its end has not moved past
    // it (then it waits for the main loop's step that ends it). What starts
    // after the snapshot holds nobody: a widget that keeps starting short
    // animations would hold every batch for the whole wait, and so would
    // one retargeted again and again. Takes the lock; any thread.
    bool IsSettling(const SettleSnapshot& snapshot, int64_t now);

private:
    CTQCritical m_lock;
    CSurf* m_pHead = nullptr;
    // The next surf Step visits and the one it is inside; Remove moves them
    // on so that a surf deleted from a callback is never touched again.
    CSurf* m_pCursor = nullptr;
    CSurf* m_pCurrent = nullptr;
};
