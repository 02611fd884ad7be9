// The main window as the dispatch table's handlers (dispatch.h) see it: the
// root services every surf has (CSurfRoot) and the shell's operations that
// controller records ask for. The handlers reach the window only through
// it; CMainWnd implements it.
//
// The handlers run on the thread that dispatches controller records (the
// worker's session pump, the message thread, a relayed stream's thread):
// every operation here may be called from any of them. Where an operation
// needs the render lock held, it says so; the others take what they need.
#pragma once

#include <cstdint>
#include <memory>

#include "tq_core/os/tqthread.h"
#include "tq_surf/surf_root.h"

class CControllerAudio;
class CFontDownload;
class CRelayStreams;
class CResourceManager;
class CSurfTextEntry;
class CTQMSG;
class CTQString;
class CTQWAV;
class CVoiceProcessorConfig;

// The sound slots the controller fills and plays (20159 to 20187).
constexpr int kSoundSlots = 16;

class CDispatchTarget : public CSurfRoot {
public:
    // Holds the render lock until the result goes out of scope.
    [[nodiscard]] CTQLock LockRender() { return CTQLock(GetRenderLock()); }
    // The surf of that id in the window's tree, or null (render lock held
    // while the surf is used).
    CSurf* FindTreeSurf(uint32_t id);

    // ---- the tree --------------------------------------------------------
    // Tells the controller that a 20125 for the surf was taken (or dropped).
    virtual void AckSurfData(uint32_t surfId) = 0;
    // Atomic bit changes of the root's state word; a redraw bit wakes the
    // main loop.
    virtual void SetRootBits(uint32_t bits) = 0;
    // Every surf of the tree redraws its cached texture.
    virtual void InvalidateCaches() = 0;

    // ---- the highlight cursor (render lock held) -------------------------
    // The cursor stops following a surf.
    virtual void ResetCursor() = 0;
    // Its alpha, fill alpha and colours.
    virtual void SetCursorLook(int alpha, int fillAlpha, uint32_t fillColor, uint32_t borderColor) = 0;
    // The cursor back on the root at once (takes the render lock itself).
    virtual void ParkCursor() = 0;

    // ---- session and shell -----------------------------------------------
    virtual void SetSessionTag(uint32_t tag) = 0;
    // The worker sends the UI state again at its next pass.
    virtual void RequestStateResend() = 0;
    // The UI and sound volumes of 20156 (the audio output is not touched).
    virtual void SetVolumes(int uiVolume, int soundVolume) = 0;
    virtual int GetSoundVolume() = 0;
    // The main loop applies it.
    virtual void SetWindowTitle(const CTQString& title) = 0;
    // The remote-access question (Cancel / Ok), or after a reset the
    // message box, over everything.
    virtual void ShowRemoteAccessDialog(bool question) = 0;
    // 20161: the next camera preview made takes them.
    virtual void SetCameraPreview(uint32_t width, uint32_t margin) = 0;

    // ---- fonts -----------------------------------------------------------
    // The font transfers between messages.
    virtual CFontDownload& GetFontDownload() = 0;
    // Width of a text at a font size (takes the render lock itself).
    virtual uint32_t MeasureTextWidth(uint32_t fontSize, const CTQString& text) = 0;

    // ---- sounds ----------------------------------------------------------
    // The resource cache (sounds kept by key), or null.
    virtual CResourceManager* GetResourceManager() const = 0;
    // Replace a sound the main thread may be playing.
    virtual void SetClickSound(std::unique_ptr<CTQWAV> sound) = 0;
    // slot below kSoundSlots.
    virtual void SetSlotSound(int slot, std::unique_ptr<CTQWAV> sound) = 0;
    // The slot's sound at that volume; nothing for an empty slot.
    virtual void PlaySlotSound(int slot, int volume) = 0;
    virtual void StopSlotSound(int slot) = 0;
    // The volume last applied to the audio output; the swap returns the one
    // before.
    virtual void SetDeviceVolume(int volume) = 0;
    virtual int SwapDeviceVolume(int volume) = 0;

    // ---- the controller's audio and the relayed streams ------------------
    virtual CControllerAudio& GetControllerAudio() = 0;
    virtual CRelayStreams& GetRelayStreams() = 0;

    // ---- the on-screen text entry ----------------------------------------
    // A free-standing entry from 20132 (at its read position).
    virtual void OpenFreeTextEntry(CTQMSG* msg) = 0;
    // Fades the open entry out; no report.
    virtual void CloseTextEntry() = 0;
    // The open entry, or null (render lock held).
    virtual CSurfTextEntry* GetTextEntry() = 0;

    // ---- file exchange ---------------------------------------------------
    virtual void OpenFileForController(uint32_t requestId, const CTQString& filterDescription,
                                       const CTQString& filterPattern, const CTQString& title,
                                       const CTQString& extension) = 0;
    virtual void SaveFileForController(uint32_t requestId, const CTQString& filterDescription,
                                       const CTQString& filterPattern, const CTQString& title,
                                       const CTQString& extension) = 0;
    virtual void OnSaveFileData(CTQMSG* msg) = 0;
    virtual void CancelSaveFile() = 0;

    // ---- the voice path --------------------------------------------------
    // A 20229 configuration waits for the worker.
    virtual void SetPendingVoiceConfig(std::unique_ptr<CVoiceProcessorConfig> config) = 0;
};
