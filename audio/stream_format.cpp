// SPDX-License-Identifier: MIT
// The one format a stream offers: float PCM at the host's rate, channel count
// and channel positions, or an IEC958 bitstream of one codec.
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/iec958.h>
#include <spa/pod/builder.h>

#include "audio/stream_format.h"

// Channel positions of the codec library's default layout for each count
// (mono, stereo, 2.1, 4.0, 5.0, 5.1, 6.1, 7.1), which is the order a playback
// core hands over decoded PCM in. Without positions PipeWire copies channels
// by index, so on a sink of another order centre and LFE land on the rears.
static const uint32_t POSITIONS[8][8] = {
    {SPA_AUDIO_CHANNEL_MONO},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_LFE},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_RC},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_RL,
     SPA_AUDIO_CHANNEL_RR},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
     SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
     SPA_AUDIO_CHANNEL_RC, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
    {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE,
     SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR},
};

// One rate, one channel count and their positions: exactly what the host
// writes. PipeWire's converter in front of the sink resamples and remixes
// it to whatever the graph runs at; offering a range instead lets the graph
// pick its own rate, and then the host's samples would play at that rate.
static const spa_pod *build_pcm(spa_pod_builder *b, int rate, int channels)
{
    if (channels < 1)
        channels = 1;
    if (channels > 8)
        channels = 8;
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b,
                        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_AUDIO_format,
                        SPA_POD_CHOICE_ENUM_Id(2, SPA_AUDIO_FORMAT_F32_LE, SPA_AUDIO_FORMAT_F32_LE),
                        SPA_FORMAT_AUDIO_rate, SPA_POD_Int(rate),
                        SPA_FORMAT_AUDIO_channels, SPA_POD_Int(channels),
                        SPA_FORMAT_AUDIO_position,
                        SPA_POD_Array(sizeof(uint32_t), SPA_TYPE_Id, (uint32_t)channels,
                                      POSITIONS[channels - 1]),
                        0);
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
