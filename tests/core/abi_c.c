// SPDX-License-Identifier: MIT
/* The public headers compiled as C99: the records' layout as a C host sees it,
 * and a host-style walk through create / backend / destroy. */
#include <stddef.h>
#include <string.h>

#include "mavo/mavo.h"

/* Writes the layout facts a C compiler computes; the C++ side compares them. */
void abi_c_layout(size_t out[8])
{
    out[0] = sizeof(lb_backend);
    out[1] = sizeof(lb_video_frame);
    out[2] = sizeof(lb_hdr_metadata);
    out[3] = sizeof(lb_hw_stream_info);
    out[4] = sizeof(lb_hw_frame);
    out[5] = offsetof(lb_backend, audio_configure_ex);
    out[6] = offsetof(lb_video_frame, stride);
    out[7] = offsetof(lb_hw_stream_info, codec_params);
}

/* A C host: returns 0 when every step answered as documented. */
int abi_c_host(void)
{
    mavo_instance *inst = mavo_create("{\"gl\":\"off\",\"audio\":\"off\",\"log\":\"quiet\"}");
    lb_backend t;
    int rc = 0;
    if (!inst)
        return 1;
    memset(&t, 0, sizeof t);
    if (mavo_backend(inst, &t) != 2 || t.user != (void *)inst)
        rc = 2;
    else if (strcmp(t.name, "linux-egl-pipewire") != 0)
        rc = 3;
    else if (t.subtitle_clear(t.user) != MAVO_OK)
        rc = 4;
    else if (t.audio_configure(NULL, 48000, 2, 3) != MAVO_EINVAL)
        rc = 5;
    mavo_destroy(inst);
    return rc;
}
