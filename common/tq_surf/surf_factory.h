// The surf-record factory: type codes 0-72 and the classes they create.
//
// The controller describes its pages as trees of surf records (messages
// 20113 and 20114). Each record is read by CSurf::AddSubSurfaces, which
// creates the widget of the record's type code, lets it read the part of the
// record that belongs to its type (CSurf::InitFromMessage), builds the
// record's children the same way and links the finished subtree to its
// parent in one step.
//
// Widget classes register a constructor function for each of their type
// codes (RegisterSurfType) before the first page arrives. A type code that
// has no registered class, or one beyond the table, ends the message: the
// length of a record's type part is known only to its class, so nothing
// after it can be found.
//
// Surf record (little-endian):
//   u32 id
//   u32 type word: bits 0-7 type code, 8-17 child count (0x3FF: a u32 count
//       follows), 18 scale follows, 19 rotations follow, 20-27 alpha,
//       28-31 record flags for InitFromMessage; bit 28 selects 32-bit
//       rectangles
//   [u32 child count]
//   two layout rectangles: four i32 each with bit 28, else four i16
//   [three i32 rotations X, Y, Z]            with bit 19
//   [four i16 scale: offset x, y, scale x, y] with bit 18
//   u32 style
//   the type part, read by the class
//   the children, bottom first
//
// Threads: records are read on the thread that dispatches controller
// messages. Registration happens at start-up, before that thread starts.
#pragma once

#include <cstdint>

#include "tq_core/util/tqrect.h"

class CSurf;
class CTQMSG;

// The type codes of the surf record's type word, each named for the widget
// it makes. Codes of one class that differ only in the record part they
// carry are named for that part. Codes 11, 16, 33 and 40 go to the parent's
// CreateChild like the child codes below, but no parent makes anything of
// them.
enum SurfTypeCode : int {
    kSurfTypePlain = 0,                  // CSurf
    kSurfTypeRect = 1,                   // CSurfRect
    kSurfTypeImage = 2,                  // CSurfImageStore
    kSurfTypeImageLocal = 3,             // CSurfImageLocal
    kSurfTypeButton = 4,                 // CSurfButton
    kSurfTypeScroll = 5,                 // CSurfScroll
    kSurfTypeText = 6,                   // CSurfText
    kSurfTypeGradient = 7,               // CSurfGradient
    kSurfTypeToolBarButton = 8,          // CSurfToolBarButton
    kSurfTypeMirror = 9,                 // CSurfMirror
    kSurfTypeXAlign = 10,                // CSurfXAlign
    kSurfTypeButtonBar = 12,             // CSurfButtonBar
    kSurfTypeButtonBarButton = 13,       // a button bar's CreateChild
    kSurfTypeScrollBar = 14,             // CSurfScrollBar
    kSurfTypeWaitRing = 15,              // CSurfWaitGraphic2
    kSurfTypeDraw = 17,                  // CSurfDraw
    kSurfTypeWaitRingColoured = 18,      // CSurfWaitGraphic2, with a colour
    kSurfTypeRTSP = 19,                  // CSurfRTSP
    kSurfTypeBorderBox = 20,             // CSurfBorderBox
    kSurfTypeAudioScope = 21,            // CSurfAudioFX
    kSurfTypeColorBox = 22,              // CSurfColorBox
    kSurfTypeToolBarButtonAlphas = 23,   // CSurfToolBarButton, with alphas
    kSurfTypeTextOutlined = 24,          // CSurfText, with an outline
    kSurfTypeImagePanel = 25,            // CSurfPanel of a stored image
    kSurfTypeButtonOverlay = 26,         // CSurfButton, with an overlay
    kSurfTypeButtonBlend = 27,           // CSurfButton, with blend flags
    kSurfTypeSurfPanel = 28,             // CSurfPanel of a surf's picture
    kSurfTypeArc = 29,                   // CSurfArc1
    kSurfTypeScrollCarousel = 30,        // CSurfScroll, a carousel
    kSurfTypeToolBarButtonBlend = 31,    // CSurfToolBarButton, with blending
    kSurfTypePlanView = 32,              // CSurfPlanView1
    kSurfTypePlanViewText = 34,          // a plan view's CreateChild
    kSurfTypePlanViewOverlay = 35,       // a plan view's CreateChild
    kSurfTypeFadedPanel = 36,            // CSurfPanel with a fading edge
    kSurfTypeScrollClipped = 37,         // CSurfScroll, with clip margins
    kSurfTypeVideoText = 38,             // a video surf's CreateChild
    kSurfTypeRedRect = 39,               // CSurfRect, red, no record part
    kSurfTypeRectEdge = 41,              // CSurfRect, with an edge width
    kSurfTypeImageCornerColours = 42,    // CSurfImageStore, corner colours
    kSurfTypeImageLocalRelayed = 43,     // CSurfImageLocal, relayed stream
    kSurfTypeArcRing = 44,               // CSurfArc2
    kSurfTypeWaitRings = 45,             // CSurfWaitGraphic3
    kSurfTypeSpinner = 46,               // CSurfScrollSpinner
    kSurfTypeRectCorners = 47,           // CSurfRect, with a corner mask
    kSurfTypeVolumeButton = 48,          // CSurfButton, a volume knob
    kSurfTypeLiveBackground = 49,        // CSurfLiveBackground
    kSurfTypeMediaPlayback = 50,         // CSurfMediaPlayback
    kSurfTypeTextLargeSize = 51,         // CSurfText, u32 size, outline
    kSurfTypeWaitDots = 52,              // CSurfWaitGraphic4
    kSurfTypeButtonInsets = 53,          // CSurfButton, with touch insets
    kSurfTypeScrollStencil = 54,         // CSurfScroll, stencil-clipped
    kSurfTypeTextTwoSizes = 55,          // CSurfText, outline, second size
    kSurfTypeFilter = 56,                // CSurfFilter
    kSurfTypeVBO = 57,                   // CSurfVBO
    kSurfTypeRectOutline = 58,           // CSurfRect, an outline ring
    kSurfTypeRoundButton = 59,           // CSurfRoundButton
    kSurfTypePlanViewPlaced = 60,        // CSurfPlanView1, with its camera
    kSurfTypeDeskTop = 61,               // CSurfScrollDeskTop
    kSurfTypeDragHandle = 62,            // CSurfDragHandle
    kSurfTypeEditText = 63,              // CSurfEditText
    kSurfTypeDragRect = 64,              // CSurfDragRect
    kSurfTypeLiveBackgroundRounded = 65, // CSurfLiveBackground, rounded
    kSurfTypeAudioFFT = 66,              // CSurfAudioFFT
    kSurfTypeArcGauge = 67,              // CSurfArc3
    kSurfTypeImageTinted = 68,           // CSurfImageStore, two colours
    kSurfTypeRectFaded = 69,             // CSurfRect, top and bottom alpha
    kSurfTypeDragSurf = 70,              // CSurfDragSurf
    kSurfTypeButtonExt = 71,             // CSurfButtonExt
    kSurfTypeFlip = 72,                  // CSurfFlip
};

// Type codes run 0-72.
constexpr int kSurfTypeCount = kSurfTypeFlip + 1;

// Nesting limit of record trees, counted from the root (depth 0). Every
// level costs a stack frame when the tree is built, drawn, searched and given
// input, and one entry of the 256-entry clip stack while it is drawn; the
// controller's pages nest about a dozen levels. 64 leaves ample room for them
// and keeps a broken message (1,000,000 bytes could nest tens of thousands of
// records) from exhausting the stack.
constexpr int kMaxSurfDepth = 64;

// The smallest surf record: id, type word, two 16-bit rectangles, style.
// A child count above the bytes left / this size cannot be real.
constexpr int kMinSurfRecordBytes = 28;

// Creates the surf of one type code: a new, unlinked surf whose parent is
// `parent`, or null. The function passes the class's further constructor
// arguments for that code.
using SurfCreateFn = CSurf* (*)(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);

// How a type code is built.
enum SurfTypeRoute {
    SURF_TYPE_BASE,         // 0: a plain CSurf
    SURF_TYPE_CLASS,        // a registered widget class
    SURF_TYPE_CREATE_CHILD, // the parent's CSurf::CreateChild (private child types)
};

// The route of a type code 0-72; codes beyond the table have none (-1).
int GetSurfTypeRoute(int typeCode);
// The class a type code stands for ("CSurfRect"), "CreateChild" for the
// parent's private types, "" beyond the table.
const char* GetSurfTypeName(int typeCode);

// Registers the constructor function of a class code (route
// SURF_TYPE_CLASS); null removes it. Returns false for any other code.
bool RegisterSurfType(int typeCode, SurfCreateFn create);
SurfCreateFn GetSurfTypeCreator(int typeCode);

// Messages 20113 (linkFirst 1: the trees go below the parent's children)
// and 20114 (linkFirst 0: on top): the one function that builds them, for
// the dispatcher and everything else alike. The message holds first word +
// 1 items, the first word read as a signed 16-bit value (0xFFFF: none),
// each a u32 parent id and one record tree. A parent that `top`'s subtree
// lacks, or an item cut short, ends the message; what was linked stays.
// Holds the root's render lock for each item. Only when every item was
// linked, and there was at least one, is the tree marked as changed (the
// root's OnTreeChanged when `top` is the root's surf, else the state bit
// on `top`) and a build of more than 10 ms traced. Returns 1 when every
// item was linked (also when there was none), 0 when the message ended
// early.
int AddSurfTrees(CSurf* top, CTQMSG* msg, int linkFirst);
