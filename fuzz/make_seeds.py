#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: the call sequences of the end-to-end tests (a PNG and a JPEG
sequence, an MP4 with engine audio, a raw pipe, pause and resume, the catalogue, the ambisonic
encoder), encoded in the byte language ExportCalls reads.

The fuzzer's data provider takes byte strings from the front of an input and integers from its
back, the most significant byte first. This script mirrors ExportCalls.cpp's order of draws; if
that order changes, rerun it (a stale seed still runs, it just reaches less far).

Usage: fuzz/make_seeds.py [CORPUS_DIR]   (default: fuzz/corpus beside this script)
"""
import os
import struct
import sys

# Indices into ExportCalls.cpp's tables.
ODD_INDEX = {-1: 0, 0: 1, 1: 2, 2: 3, 3: 4, 100: 5, 256: 6}
RATE_30 = 0
SAMPLE_RATE = {48000: 0, 44100: 1}
CHANNELS = {2: 0, 1: 1, 6: 2}
OPS = dict(init=0, deinit=1, video=2, video_hints=3, images=4, pipe=5, free=6, start=7, pause=8,
           stop=9, due=10, frame=11, frame_audio=13, audio=14, mixer_audio=15, stats=16, limit=17,
           pause_timer=18, resume_timer=19, catalogue=20, ambisonic=21, texture=22, render_event=23)
LAST_OP = 27
# The render thread's calls in the two-thread fuzzer.
RENDER_OPS = dict(stats=0, audio=1, mixer_audio=2, due=3, render_event=4)
LAST_RENDER_OP = 5
# The engine's render textures: 16x16, 33x17 sRGB, 64x48 BGRA, 1x1, 8x5 half floats.
TEXTURES = 5


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # integer bytes in the order they are drawn
        self.recorders = 0
        self.sources = 0

    def int(self, lo, hi, value):
        span, result, offset, drawn = hi - lo, value - lo, 0, []
        assert 0 <= result <= span
        while offset < 64 and (span >> offset) > 0:
            drawn.append(0)
            offset += 8
        for i in range(len(drawn)):
            drawn[len(drawn) - 1 - i] = (result >> (8 * i)) & 0xFF
        self.back.extend(drawn)

    def bool(self, value):
        self.int(0, 255, 1 if value else 0)

    def u32(self, value):
        self.int(0, 2**32 - 1, value)

    def raw(self, data):
        self.front += data

    def bytes(self, length=0):
        # Padding goes between the two ends, where nothing reads it.
        padding = max(0, length - len(self.front) - len(self.back))
        return bytes(self.front) + bytes(padding) + bytes(reversed(self.back))

    # ExportCalls' helpers, in their order of draws.
    def op(self, name):
        self.int(0, LAST_OP, OPS[name])

    def render_op(self, name):
        self.int(0, LAST_RENDER_OP, RENDER_OPS[name])

    def handle(self, recorder):
        if self.recorders:
            self.bool(True)
            self.int(0, self.recorders - 1, recorder)
        else:
            self.int(0, 8, ODD_INDEX[-1])

    def dimension(self, value):
        self.bool(True)
        self.int(1, 80, value)

    def rate30(self):
        self.bool(False)
        self.int(0, 11, RATE_30)

    def path(self, name_chars, sequence):
        alphabet = "a%05dixusn.-# %9"
        self.int(0, 12, len(name_chars))
        for c in name_chars:
            self.int(0, 19, alphabet.index(c))
        self.bool(sequence)

    def samples(self, count):
        self.int(0, 8192, count)
        for _ in range(count):
            self.bool(True)  # the sine, not a raw float


def video(i, width, height, with_audio, hints=None):
    i.op("video_hints" if hints is not None else "video")
    i.path("a", False)
    i.dimension(width)
    i.dimension(height)
    i.rate30()
    i.int(-1, 6, 0)      # pixel format
    i.bool(False)        # real time
    i.bool(False)        # bottom up
    i.bool(True)         # first video codec
    i.int(-1, 8, 1 if with_audio else 0)
    i.int(0, 9, SAMPLE_RATE[48000])
    i.int(0, 7, CHANNELS[2])
    i.bool(True)
    i.int(0, 1, 0)       # AAC
    if hints is not None:
        i.raw(hints)
        i.bool(True)
    i.recorders += 1


def images(i, width, height, png, quality=0.85):
    i.op("images")
    i.bool(png)
    i.path("a", True)
    i.dimension(width)
    i.dimension(height)
    i.rate30()
    i.raw(struct.pack("<fBIIII", quality, 0, 0xFFFFFFFF, 0, 0, 0))
    i.bool(False)        # real time
    i.u32(0)             # first frame number
    i.int(0, 3, 0 if png else 1)
    i.bool(True)         # options given
    i.recorders += 1


def pipe(i, width, height):
    i.op("pipe")
    i.dimension(width)
    i.dimension(height)
    i.rate30()
    i.int(2, 9, 3)
    i.int(0, 3, 2)       # a descriptor of the null device
    i.recorders += 1


def frame(i, recorder, fill):
    i.op("frame")
    i.handle(recorder)
    i.int(0, 255, fill)


def simple(i, name, recorder):
    i.op(name)
    i.handle(recorder)


def stop(i, recorder, discard=False):
    i.op("stop")
    i.handle(recorder)
    i.bool(discard)


def audio(i, recorder, count):
    i.op("audio")
    i.samples(count)
    i.int(0, count, count)
    if count:
        i.bool(False)    # data given
    i.handle(recorder)


def texture(i, recorder, pick):
    i.op("texture")
    i.int(0, TEXTURES, pick)
    i.handle(recorder)


def render_event(i, recorder, free_resources=False, on_render_thread=False):
    if on_render_thread:
        i.render_op("render_event")
    else:
        i.op("render_event")
    i.bool(True)         # a capture id: the tag, an operation and a handle
    i.handle(recorder)
    i.bool(True)         # operation 0
    i.int(0, 15, 0)      # top bits
    i.int(0, 3, 0 if free_resources else 1)


def captured(kind, texture_pick):
    """A recording fed by render events from one of the engine's textures."""
    i = Input()
    i.op("init")
    if kind == "png":
        images(i, 16, 16, True)
    elif kind == "pipe":
        pipe(i, 16, 16)
    else:
        video(i, 32, 32, with_audio=False)
    texture(i, 0, texture_pick)
    simple(i, "start", 0)
    for _ in range(3):
        simple(i, "due", 0)
        render_event(i, 0)
        simple(i, "stats", 0)
    render_event(i, 0, free_resources=True)
    stop(i, 0)
    simple(i, "free", 0)
    i.op("deinit")
    return i


def recording(kind):
    i = Input()
    i.op("init")
    if kind == "png":
        images(i, 32, 24, True)
    elif kind == "jpeg":
        images(i, 32, 24, False)
    elif kind == "pipe":
        pipe(i, 16, 16)
    else:
        video(i, 32, 32, with_audio=True)
    simple(i, "start", 0)
    for n in range(4):
        if kind == "mp4":
            audio(i, 0, 3200)
        simple(i, "due", 0)
        frame(i, 0, n * 40)
        simple(i, "stats", 0)
    stop(i, 0)
    simple(i, "free", 0)
    i.op("deinit")
    return i


def pause_and_resume():
    i = Input()
    i.op("init")
    video(i, 32, 32, with_audio=False)
    simple(i, "start", 0)
    frame(i, 0, 1)
    simple(i, "pause", 0)
    frame(i, 0, 2)
    simple(i, "pause_timer", 0)
    simple(i, "resume_timer", 0)
    simple(i, "start", 0)
    frame(i, 0, 3)
    stop(i, 0, discard=True)
    simple(i, "start", 0)
    frame(i, 0, 4)
    simple(i, "free", 0)
    return i


def hinted():
    i = Input()
    i.op("init")
    video(i, 32, 32, with_audio=False, hints=struct.pack("<IIfIB", 2_000_000, 4_000_000, 0.5, 10, 1))
    simple(i, "start", 0)
    frame(i, 0, 9)
    stop(i, 0)
    return i


def catalogue():
    i = Input()
    i.op("init")
    for op, length in ((0, 64), (1, 3), (2, 64), (3, 1), (4, 0), (8, 0)):
        i.op("catalogue")
        i.bool(True)
        i.int(0, 3, 0)
        i.int(-2, 64, length)
        i.bool(True)
        i.int(0, 9, op)
        if op == 3:
            i.int(0, 8, ODD_INDEX[0])
    return i


def ambisonic():
    i = Input()
    i.op("ambisonic")
    i.int(0, 3, 0)
    i.int(0, 8, 1)       # four coefficients
    i.op("ambisonic")
    i.int(0, 3, 2)
    i.int(0, 0, 0)
    i.int(-1, 4, 1)      # first order
    i.bool(True)         # new weights
    for _ in range(16):
        i.u32(2**31)     # 0.0 on the range -2 to 2
    for _ in range(2):   # azimuth and elevation 0: the upper half of the float range, at its start
        i.bool(True)
        i.u32(0)
    i.int(-1, 2, 1)
    i.bool(True)
    i.op("ambisonic")
    i.int(0, 3, 3)
    i.int(0, 0, 0)
    i.int(-1, 4, 1)
    i.bool(False)        # encode
    i.int(-2, 300, 64)
    i.int(1, 4, 2)
    i.int(0, 8, 1)
    i.int(0, 8, 0)
    i.op("ambisonic")
    i.int(0, 3, 1)       # remove it
    i.bool(True)
    i.int(0, 0, 0)
    i.bool(True)
    return i


def two_threads(first, second):
    # The threaded fuzzer splits an input in halves of equal length.
    length = max(len(first.bytes()), len(second.bytes()))
    return first.bytes(length) + second.bytes(length)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    exports = {
        "png-sequence": recording("png"),
        "jpeg-sequence": recording("jpeg"),
        "mp4-with-engine-audio": recording("mp4"),
        "raw-pipe": recording("pipe"),
        "pause-resume-stop-start": pause_and_resume(),
        "encoder-hints": hinted(),
        "catalogue": catalogue(),
        "ambisonic": ambisonic(),
        "png-from-srgb-texture": captured("png", 1),
        "mp4-from-bgra-texture": captured("mp4", 2),
        "pipe-from-float-texture": captured("pipe", 4),
    }
    # The render thread reads statistics and fires capture events for handle 0.
    statistics = Input()
    for _ in range(40):
        statistics.render_op("stats")
        statistics.int(0, 8, 1)
        render_event(statistics, 0, on_render_thread=True)
    seeds = {
        "ExportsFuzzer": {name: calls.bytes() for name, calls in exports.items()},
        "ExportsThreadsFuzzer": {name: two_threads(calls, statistics) for name, calls in exports.items()},
        "RecordsFuzzer": {
            "png-options": struct.pack("<fBIIII", 0.85, 0, 0xFFFFFFFF, 0, 0, 0) + b"\x00\x01",
            "jpeg-options": struct.pack("<fBIIII", 0.5, 1, 0, 0, 0, 0) + b"\x01\x01",
            "hints": struct.pack("<IIfIB", 1_000_000, 0, 0.7, 30, 0) + b"\x00",
        },
        "FileNamePatternFuzzer": {
            # The number (4 bytes) and the capacity (2 bytes) are drawn from the back.
            "frame-05d": "frame_%05d.png".encode("utf-16-le") + bytes([16, 0, 7, 0, 0, 0]),
            "percent-literal": "100%%_%x.jpg".encode("utf-16-le") + bytes([4, 0, 255, 255, 255, 255]),
        },
        "WideTextFuzzer": {
            "mixed": "shots/é_😀".encode("utf-16-le") + b"\x00\xd8",
        },
    }
    for target, entries in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in entries.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
