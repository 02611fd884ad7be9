/*
 * Registers the widget types with the surf factory in one fixed run of calls. A call such as
 * RegisterSurfVBOTypes hands RegisterSurfType a type code and a creator function;
 * RegisterSurfWaitGraphicTypes does so for two codes that share one creator. The calls take no
 * arguments and return nothing, so no result is checked here.
 */
#include "tq_surf/surf_types.h"

#include "tq_surf/surf_arc.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_audio_fx.h"
#include "tq_surf/surf_box.h"
#include "tq_surf/surf_button.h"
#include "tq_surf/surf_button_bar.h"
#include "tq_surf/surf_button_ext.h"
#include "tq_surf/surf_button_round.h"
#include "tq_surf/surf_drag.h"
#include "tq_surf/surf_draw.h"
#include "tq_surf/surf_edit_text.h"
#include "tq_surf/surf_filter.h"
#include "tq_surf/surf_flip.h"
#include "tq_surf/surf_gradient.h"
#include "tq_surf/surf_image_store.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_mirror.h"
#include "tq_surf/surf_panel.h"
#include "tq_surf/surf_planview.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_scroll_desktop.h"
#include "tq_surf/surf_scroll_spinner.h"
#include "tq_surf/surf_scrollbar.h"
#include "tq_surf/surf_text.h"
#include "tq_surf/surf_toolbar.h"
#include "tq_surf/surf_vbo.h"
#include "tq_surf/surf_waitgraphic.h"
#include "tq_surf/surf_xalign.h"

// A new widget file needs its header included above and its call added to this list; the include
// alone registers nothing, since a type reaches the factory when its function runs.
void RegisterAllSurfTypes()
{
    RegisterSurfRectTypes();
    RegisterSurfImageStoreTypes();
    RegisterSurfDrawTypes();
    RegisterSurfArcTypes();
    RegisterSurfAudioFXTypes();
    RegisterSurfAudioFFTTypes();
    RegisterSurfFilterTypes();
    RegisterSurfVBOTypes();
    RegisterSurfButtonTypes();
    RegisterSurfRoundButtonTypes();
    RegisterSurfButtonBarTypes();
    RegisterSurfButtonExtTypes();
    RegisterSurfGradientTypes();
    RegisterSurfBoxTypes();
    RegisterSurfMirrorTypes();
    RegisterSurfFlipTypes();
    RegisterSurfPanelTypes();
    RegisterSurfTextTypes();
    RegisterSurfEditTextTypes();
    RegisterSurfLiveBackgroundTypes();
    RegisterSurfWaitGraphicTypes();
    RegisterSurfXAlignTypes();
    RegisterSurfScrollTypes();
    RegisterSurfScrollDeskTopTypes();
    RegisterSurfScrollBarTypes();
    RegisterSurfScrollSpinnerTypes();
    RegisterSurfDragTypes();
    RegisterSurfToolBarTypes();
    RegisterSurfPlanViewTypes();
}
