// Compositing of the visible overlay over the drawn video picture.
#include "core/instance.h"

// The GL thread, inside the draw of a frame.
int mavo_gl_overlay(mavo_instance *inst)
{
    if (!inst->gl.ready)
        return -1;
    return 0;
}
