// mavo: the command-line host of the back end. `mavo info` prints what a fresh
// instance reports about this machine.
#include <cstdio>
#include <cstring>

#include "mavo/mavo.h"

static int usage(FILE *out)
{
    fprintf(out,
            "usage: mavo info [--config JSON]\n"
            "  info    print the version, the table version and every report of a fresh instance\n");
    return out == stdout ? 0 : 2;
}

static int cmd_info(int argc, char **argv)
{
    const char *config = "{}";
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--config") && i + 1 < argc)
            config = argv[++i];
        else
            return usage(stderr);
    }
    mavo_instance *inst = mavo_create(config);
    if (!inst) {
        fprintf(stderr, "mavo: cannot create an instance\n");
        return 1;
    }
    lb_backend table;
    int version = mavo_backend(inst, &table);
    printf("version:       %s\n", mavo_version());
    printf("table:         %s, version %d\n", table.name, version);
    if (mavo_last_error_code(inst))
        printf("last error:    %d %s\n", mavo_last_error_code(inst), mavo_last_error(inst));
    // Each report lives in the instance's buffer until the next report call.
    printf("gl:            %s\n", mavo_gl_info_json(inst));
    printf("audio:         %s\n", mavo_audio_info_json(inst));
    printf("hdmi codecs:   %s\n", mavo_audio_hdmi_codecs(inst));
    printf("hwdec:         %s\n", mavo_hw_info_json(inst));
    printf("overlay:       %s\n", mavo_overlay_info_json(inst));
    printf("pending:       %s\n", mavo_pending_info_json(inst));
    printf("stats:         %s\n", mavo_stats_json(inst));
    mavo_destroy(inst);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage(stderr);
    if (!strcmp(argv[1], "info"))
        return cmd_info(argc - 2, argv + 2);
    if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))
        return usage(stdout);
    return usage(stderr);
}
