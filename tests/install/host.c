// SPDX-License-Identifier: MIT
/* A host as small as one can be: built against an installed mavo with nothing
 * but what pkg-config or the CMake package gives, it checks that the header and
 * the library it loads agree and that an instance runs its table. */
#include <mavo/mavo.h>

#include <stdio.h>
#include <string.h>

int main(void)
{
    if (strcmp(mavo_version(), MAVO_VERSION_STRING) != 0) {
        fprintf(stderr, "library %s, header %s\n", mavo_version(), MAVO_VERSION_STRING);
        return 1;
    }
    mavo_instance *inst = mavo_create("{\"gl\":\"off\",\"audio\":\"virtual\",\"log\":\"quiet\"}");
    if (!inst) {
        fprintf(stderr, "mavo_create failed\n");
        return 1;
    }
    lb_backend be;
    memset(&be, 0, sizeof be);
    int version = mavo_backend(inst, &be);
    if (version != 2 || be.user == NULL || be.video_present == NULL || be.audio_write == NULL) {
        fprintf(stderr, "table version %d, user %p\n", version, be.user);
        mavo_destroy(inst);
        return 1;
    }
    /* Without GL the renderer is not there to draw: a clear status, no crash. */
    uint8_t y[16 * 16] = {0}, u[8 * 8] = {0}, v[8 * 8] = {0};
    lb_video_frame f;
    memset(&f, 0, sizeof f);
    f.width = 16;
    f.height = 16;
    f.data[0] = y;
    f.data[1] = u;
    f.data[2] = v;
    int rc = be.video_present(be.user, NULL, &f, 0, MAVO_TICKS_PER_SECOND / 25);
    const char *stats = mavo_stats_json(inst);
    if (rc > 0 || stats == NULL || stats[0] != '{') {
        fprintf(stderr, "present %d, stats %s\n", rc, stats ? stats : "(null)");
        mavo_destroy(inst);
        return 1;
    }
    mavo_destroy(inst);
    printf("host ok: mavo %s, table version %d, present without GL %d\n", mavo_version(),
           version, rc);
    return 0;
}
