// SPDX-License-Identifier: MIT
// The codecs an HDMI sink announces in its ELD (eld_probe.cpp).
#pragma once

// HDMI ELD probe into buf (capacity bytes); returns buf, or "" for no buffer.
const char *mavo_au_eld_codecs(char *buf, int capacity);
