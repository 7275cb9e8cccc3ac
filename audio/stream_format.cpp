// The one format a stream offers: float PCM with rate and channel ranges, or
// an IEC958 bitstream of one codec.
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/iec958.h>
#include <spa/pod/builder.h>

#include "audio/audio.h"

// Highest rate the PCM range offers by default; a start rate above it widens
// the range, since a default outside its own range is not a valid choice and
// the converter in front of the sink resamples whatever it is given.
static const int PCM_RATE_MAX = 192000;

static const spa_pod *build_pcm(spa_pod_builder *b, int rate, int channels)
{
    int rate_max = rate > PCM_RATE_MAX ? rate : PCM_RATE_MAX;
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b,
                        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_AUDIO_format,
                        SPA_POD_CHOICE_ENUM_Id(2, SPA_AUDIO_FORMAT_F32_LE, SPA_AUDIO_FORMAT_F32_LE),
                        SPA_FORMAT_AUDIO_rate, SPA_POD_CHOICE_RANGE_Int(rate, 8000, rate_max),
                        SPA_FORMAT_AUDIO_channels, SPA_POD_CHOICE_RANGE_Int(channels, 1, 8), 0);
    return static_cast<const spa_pod *>(spa_pod_builder_pop(b, &f));
}

static const spa_pod *build_iec(spa_pod_builder *b, int codec, int stream_rate)
{
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b,
                        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_iec958),
                        SPA_FORMAT_AUDIO_iec958Codec, SPA_POD_Id((uint32_t)codec), 0);
    if (stream_rate != 0)
        spa_pod_builder_add(b, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(stream_rate), 0);
    return static_cast<const spa_pod *>(spa_pod_builder_pop(b, &f));
}

// Any thread. Null when buf is too small for the object.
const spa_pod *mavo_au_build_format(uint8_t *buf, size_t size, int iec_codec, int rate,
                                    int channels, int codec_rate, int iec_rate_from_codec)
{
    if (!buf || size == 0 || size > UINT32_MAX)
        return nullptr;
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, (uint32_t)size);
    const spa_pod *pod;
    if (iec_codec == 0)
        pod = build_pcm(&b, rate, channels);
    else
        pod = build_iec(&b, iec_codec, iec_rate_from_codec ? codec_rate : rate);
    // The builder keeps counting past the end of its buffer; the object is
    // only whole when it fitted.
    if (!pod || b.state.offset > size)
        return nullptr;
    return pod;
}
