// SPDX-License-Identifier: MIT
// The codecs an HDMI sink announces in its ELD (eld_probe.cpp).
#pragma once

// HDMI ELD probe into buf (capacity bytes): the IEC958 names the sinks of
// every card accept, in card order; returns buf, or "" for no buffer.
const char *mavo_au_eld_codecs(char *buf, int capacity);
// The same for one card's sinks (its ELD files and "ELD" controls); a
// negative card means every card.
const char *mavo_au_eld_codecs_of(char *buf, int capacity, int card);
