#!/usr/bin/env python3
"""Writes the seed inputs of the surf-tree and dispatcher fuzz targets
(surf_fuzz.cpp, dispatch_fuzz.cpp) and of the drawing target
(surf_draw_fuzz.cpp), which reads the surf target's scripts.

Each input is a script (see surf_fuzz.h):
  op < 0xF0    one controller record: the code is CODES[op % len(CODES)];
               u16 first word, u16 data length, the data
  op >= 0xF0   u8 n: n * 10 ms pass, then the main loop's surf work

The dispatcher's code table starts with the surf table, so every surf seed
is a dispatcher seed too; the dispatcher gets seeds of its own codes besides.
Every seed starts with a page of rectangles (nested children, each
rectangle type) and then exercises one code or one batch entry kind; the
widget seeds add a page of every other widget type and exercise their
records, properties and data messages.

Run from the repository root: python3 tests/fuzz/make_surf_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand, and
so are the records of streams that made the whole program misbehave
(repro_*: the records, then one main-loop pass).
"""
import os
import struct
import zlib

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# The code tables of surf_fuzz.h and dispatch_fuzz.h.
CODES = [20113, 20114, 20115, 20116, 20117, 20118, 20119, 20120, 20121, 20122, 20124,
         20136, 20152, 20153, 20154, 20168, 20184, 21215, 21226,
         20125, 20140, 20165, 20148, 20149, 20145, 20146, 20147, 20185, 20131, 20001,
         20155, 20190, 5500, 20139, 20161, 20156, 20300, 14043, 20110,
         20111, 20112, 20166, 20167, 20173, 20174, 20175, 20186]


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def rect32(x, y, dx, dy):
    return u32(x) + u32(y) + u32(dx) + u32(dy)


def record(code, data, first_word=0):
    return u8(CODES.index(code)) + u16(first_word) + u16(len(data)) + data


def step(tens_of_ms):
    return u8(0xF0) + u8(tens_of_ms)


def rect_part(type_code):
    """The type part of a rectangle record (none for a plain surf, 0)."""
    if type_code in (0, 39):
        return b""
    part = bytes([0x10, 0x20, 0x30, 0x40, 0x50, 0x60]) + u8(6)
    if type_code in (41, 58, 69):
        part += u32(3)
    if type_code in (47, 58, 69):
        part += u32(0x5)
    if type_code == 58:
        part += u32(2)
    if type_code == 69:
        part += u32(200) + u32(40)
    return part


def s16(v):
    return struct.pack("<h", v)


def rgb(r, g, b):
    return u8(r) + u8(g) + u8(b)


def widget_part(type_code, variant=0):
    """The type part of the pad, scope, arc, vertex-list and spectrum
    records; variant 1 is an awkward but valid one."""
    if type_code == 17:   # pad: pen colour, edge margin
        return rgb(0, 128, 255) + u8(0 if variant else 3)
    if type_code == 21:   # scope: colour, two unused, point count, unused
        return rgb(255, 255, 255) + u32(0) + u32(8000) + u32(0xFFFFFFFF if variant else 64) + u32(0)
    if type_code == 29:   # arc 1: colours, thickness, start, sweep
        return rgb(255, 0, 0) + rgb(0, 255, 0) + u8(200 if variant else 8) + s16(-30) + s16(720 if variant else 270)
    if type_code == 44:   # arc 2: thickness, ranges (20: the surplus is read whole)
        n = 20 if variant else 3
        return u32(6) + u32(n) + b"".join(u32(i * 300) + u32(3500 - i * 100) + rgb(i, 0, 0) + rgb(0, 0, i)
                                           for i in range(n))
    if type_code == 57:   # vertex list: settings, vertices
        vertices = [(0, 0, 0, 0), (1, 0, 0, 0), (0, 1, 0, 0), (2, 2, 500, 500)]
        out = u32(0) + u32(2 if variant else 1) + u32(1) + u32(1) + u32(6) + u32(128) + u32(10) + u32(3)
        out += u32(len(vertices))
        for xm, ym, x, y in vertices:
            out += u32(xm) + u32(ym) + u32(x) + u32(y) + u32(0x80FF8040) + u32(0)
        return out
    if type_code == 66:   # spectrum: source 127.0.0.1:9, lag, depth, unused, rotations, colours, alphas
        out = u16(2) + bytes([0, 9, 127, 0, 0, 1]) + bytes(8)
        out += u32(70 if variant else 12) + u32(0 if variant else 4) + u32(0)
        out += b"".join(s16(r) for r in (0, 20, 0, 0, -20, 5))
        return out + rgb(50, 100, 50) + rgb(200, 50, 50) + u32(128) + u32(128)
    if type_code == 56:   # filter: mode, colour, value, two unused
        return u32(2 if variant else 1) + rgb(10, 20, 30) + u32(5) + u32(0) + u32(0)
    if type_code == 67:   # arc 3: blend, flags, reserved, thickness, fade, start, sweep, inner alpha, stops
        stops = [] if variant else [(255, 0, 0), (255, 255, 0), (0, 255, 0), (0, 0, 255)]
        out = u32(1) + u32(5 if variant else 2) + s16(10) + s16(12) + s16(0 if variant else 2)
        out += s16(-90) + s16(180) + s16(40) + s16(-1 if variant else len(stops))
        return out + b"".join(rgb(*c) for c in stops)
    raise ValueError(type_code)


WIDGET_TYPES = (17, 21, 29, 44, 56, 57, 66, 67)


def surf(sid, type_code, children=(), x=0, y=0, w=100, h=80, style=0, wide=False,
         rotations=None, scale=None, alpha=255, variant=0):
    """One record tree: the common part, the type part, then the children."""
    count = len(children)
    word = type_code | (min(count, 0x3FF) << 8) | (alpha << 20)
    if wide:
        word |= 1 << 28
    if scale is not None:
        word |= 1 << 18
    if rotations is not None:
        word |= 1 << 19
    out = u32(sid) + u32(word)
    if count >= 0x3FF:
        out += u32(count)
    for _ in range(2):
        out += rect32(x, y, w, h) if wide else u16(x) + u16(y) + u16(w) + u16(h)
    if rotations is not None:
        out += b"".join(u32(r) for r in rotations)
    if scale is not None:
        out += b"".join(u16(s) for s in scale)
    out += u32(style)
    out += widget_part(type_code, variant) if type_code in WIDGET_TYPES else rect_part(type_code)
    for child in children:
        out += child
    return out


def wstring(text):
    """A UTF-16 string: byte count with the wide bit, units, padding."""
    data = text.encode("utf-16-le")
    return u32(len(data) | 0x80000000) + data + b"\0" * (-len(data) % 4)


def text_part(type_code, text="Hello", mode=1):
    """The type part of a text (6, 24, 51, 55) or an edit field (63)."""
    if type_code == 63:
        part = u32(mode) + wstring(text) + bytes([255, 255, 255]) + u32(20) + u8(0x11) + u8(3) + u8(0)
        if mode in (1, 3):
            part += u32(0) + u32(100)
        return part
    part = wstring(text) + bytes([255, 200, 100])
    part += u32(300) if type_code == 51 else u8(20)
    part += u8(0x12) + u8(4 if type_code == 24 else 1) + u8(2)
    if type_code in (24, 51, 55):
        part += u8(200) + u8(0) + u8(2) + bytes([0, 0, 255])
    if type_code == 55:
        part += u32(640)
    return part


def text_surf(sid, type_code, style=0, **kw):
    """A text or edit-field record without children."""
    word = type_code | (255 << 20)
    out = u32(sid) + u32(word) + (u16(10) + u16(10) + u16(200) + u16(40)) * 2 + u32(style)
    return out + text_part(type_code, **kw)


def text_page():
    """Texts of every type, grouped and with a caret, and edit fields."""
    items = [text_surf(40, 6, style=0x31010000), text_surf(41, 24, style=0x42010000),
             text_surf(42, 51), text_surf(43, 55, style=0x8200000),
             text_surf(44, 63, text="12"), text_surf(45, 63, style=0x400000, text="a\r\nb", mode=0)]
    return record(20114, b"".join(u32(0) + i for i in items), len(items) - 1)


def page():
    """Surfs 1-9 under the root: nested rectangles of every type."""
    tree = surf(1, 1, [
        surf(2, 41, [surf(3, 47), surf(4, 58, wide=True)], x=10, y=10),
        surf(5, 0, [surf(6, 69, rotations=(0, 30, 0)), surf(7, 39, scale=(0, 0, 500, 500))]),
        surf(8, 1, [surf(9, 1, style=0x10000)], style=0x80000),
    ], w=1024, h=576)
    return record(20114, u32(0) + tree)


def entry(kind, sid, flags=0, r=(0, 0, 0, 0), a=0, b=0, delay=None):
    out = u32(kind) + u32(flags | (0x1000 if delay is not None else 0)) + u32(0) + u32(sid)
    out += rect32(*r) + u32(a) + u32(b)
    if delay is not None:
        out += u16(delay)
    return out


def batch(sid, flags, entries):
    return u32(sid) + u32(flags) + u32(len(entries)) + b"".join(entries)


def seeds():
    base = page()
    s = {}
    s["page"] = base + step(10)
    s["page_insert_two_items"] = base + record(20113, u32(0) + surf(20, 1) + u32(2) + surf(21, 47), 1) + step(5)
    s["page_wide_count"] = base + record(20114, u32(0) + surf(30, 0, [surf(31 + i, 1) for i in range(3)]))
    s["remove"] = base + record(20115, u32(0) + u32(1) + u32(2) + u32(3), 1) + step(1)
    s["discard"] = base + record(20116, u32(1) + u32(5), 1) + step(1)
    s["reinit"] = base + record(20117, u32(2) + rect_part(41))
    s["set_rects"] = base + record(20118, u32(2) + rect32(5, 5, 50, 50)) + record(20119, u32(3) + rect32(1, 2, 3, 4))
    for prop, value in ((1, 128), (8, 1), (128, 0), (0x300000, 0xFF00FF), (0x400000, 50),
                        (0x800000, 2), (0x20000000, 100)):
        s["property_%x" % prop] = base + record(20120, u32(6) + u32(prop) + u32(value) + u32(300)) + step(40)
    s["invalidate"] = base + record(20124, u32(8))
    s["custom"] = base + record(20136, u32(2) + u32(0x10000) + u32(1) + u32(2) + u32(100)) + step(20)
    s["rotate"] = base + record(20152, u32(6) + u32(1) + u32(90) + u32(200) + u32(1)) + step(30)
    s["jog"] = (base + record(20153, u32(2) + u32(2) + u32(300) + u32(0) + u32(10) + u32(5)) + step(5)
                + record(20154, u32(2)) + step(5)
                + record(20153, u32(2) + u32(0xFFFFFFFF) + u32(0) + u32(0) + u32(0) + u32(0)))
    s["scale"] = base + record(20168, u32(7) + u16(1) + u16(2) + u16(800) + u16(900))
    s["animate_scale"] = base + record(20184, u32(7) + u16(0) + u16(0) + u16(1500) + u16(1500) + u32(300)) + step(40)
    s["property_rect"] = base + record(21215, u32(2) + u32(36) + u32(0) + rect32(0, 0, 500, 500) + u32(100))
    s["sort"] = base + record(21226, u32(1) + u32(0))
    texts = text_page()
    s["texts"] = texts + step(10)
    s["texts_reinit"] = (texts + record(20117, u32(40) + text_part(6, text="")) + record(20117, u32(44) + text_part(63))
                         + record(20120, u32(41) + u32(0x2000000) + u32(0xFF) + u32(200))
                         + record(20120, u32(44) + u32(0x80000) + u32(1) + u32(0)) + step(30))
    kinds = {
        "move": entry(1, 2, r=(20, 20, 60, 60)),
        "alpha": entry(2, 3, b=10),
        "alpha_at_once": entry(2, 3, flags=2, b=10),
        "property": entry(4, 4, a=1, b=0),
        "cover": entry(8, 3, a=8),
        "cursor": entry(32, 3, a=0x00010002, b=0x00030004),
        "rotate": entry(34, 6, a=1, b=45, delay=50),
        "cursor_alpha": entry(35, 0, a=100),
        "view_rect": entry(36, 8, r=(0, 0, 500, 500)),
        "morph": entry(37, 3, a=4, b=1),
        "zoom_at": entry(0x1000, 1, r=(100, 100, 2000, 2000), a=5),
        "nudge": entry(0x2000, 1, r=(5, 5, 0, 0), a=9),
        "custom": entry(0x8000, 2, flags=0x20000, a=1, b=2),
    }
    for name, e in kinds.items():
        s["batch_" + name] = base + record(20122, batch(1, 0, [e])) + step(50)
    all_entries = list(kinds.values())
    s["batch_wait_all"] = base + record(20121, batch(1, 0x40000, all_entries))
    s["batch_wait_long"] = base + record(20121, batch(1, -2000, [kinds["move"], kinds["alpha"]]))
    s["batch_then_remove"] = (base + record(20122, batch(1, 0x10000, [kinds["move"], kinds["cover"]]))
                              + record(20115, u32(0) + u32(1)) + step(2) + step(2))
    return s


def widget(sid, type_code, part, children=(), flags=0, style=0, w=100, h=60, x=0, y=0):
    """A widget record tree: the common part (16-bit rectangles), the type's
    own part, then the children."""
    word = type_code | (len(children) << 8) | (255 << 20) | (flags << 28)
    out = u32(sid) + u32(word) + (u16(x) + u16(y) + u16(w) + u16(h)) * 2 + u32(style) + part
    for child in children:
        out += child
    return out


def colour(r, g, b):
    return u8(r) + u8(g) + u8(b)


def button_page():
    """One of every button, box, gradient, mirror, flip and panel type under
    a plain surf 40."""
    ids = u32(0x501) + u32(0x502) + u32(0x503)
    layer = u32(0xFF0000FF) + u32(0x800000FF) + u16(4) + u16(2) + u16(1) + u16(3) + u32(0x40000)
    front, back = 0x10000000, 0x20000000
    rect = rect_part(1)
    kids = [
        widget(41, 4, ids, flags=0x2, style=0x01C00000),
        widget(42, 26, ids + u32(0x502) + u8(128), flags=0x2),
        widget(43, 27, ids + ids + u32(3) + u32(0)),
        widget(44, 48, ids + u32(1) + u32(0), flags=0x2, style=0x42000000, w=30),
        widget(45, 53, ids + u16(10) + u16(10) + u16(0xFFF0) + u16(4), flags=0x2),
        widget(46, 4, u32(0x501) * 4 + u32(0x502) * 4, style=0x20000000),
        widget(65, 4, ids, flags=0x8),
        widget(47, 59, layer * 9 + u16(2) * 4, style=0x00800002),
        widget(48, 71, u16(6) + u32(0xFF00FF00) + u32(0xFF) + (u16(2) + u16(2) + u16(40) + u16(30)) * 2
               + u32(0xFF0000) + u32(3) + u32(200)),
        widget(49, 12, ids, [widget(50, 13, b""), widget(51, 13, b"", x=50, style=0x40000)], flags=0x2),
        widget(52, 7, colour(1, 2, 3) * 6 + u8(1)),
        widget(53, 20, (colour(200, 10, 10) + u8(255)) * 6 + u8(4)),
        widget(54, 22, (colour(10, 200, 10) + u8(128)) * 4, style=0x50000),
        widget(55, 9, u8(128) + u8(40) + u16(30) + u16(0xFFF6) + colour(5, 6, 7),
               [widget(56, 4, ids, flags=0x2, style=0x01800000)]),
        widget(57, 72, u32(0), [widget(58, 1, rect, style=front), widget(59, 1, rect, style=back),
                                widget(60, 1, rect, style=front | back)]),
        widget(61, 25, u32(0x501), style=0x10000),
        widget(62, 28, u32(48)),
        widget(63, 36, u32(48) + u32(1) + u32(20)),
        widget(64, 36, u32(48) + u32(7) + u32(0xFFFFFFFF)),
    ]
    tree = widget(40, 0, b"", kids, w=1024, h=576)
    return record(20114, u32(0) + tree)


def button_seeds():
    base = button_page()
    s = {}
    s["buttons"] = base + step(5)
    s["button_properties"] = (base + record(20120, u32(41) + u32(4) + u32(1) + u32(200))
                              + record(20120, u32(42) + u32(2) + u32(1) + u32(100))
                              + record(20120, u32(43) + u32(0x2000000) + u32(1) + u32(0))
                              + record(20120, u32(57) + u32(0x30000000) + u32(180) + u32(300))
                              + record(20120, u32(48) + u32(0x10000) + u32(255) + u32(100))
                              + record(20136, u32(42) + u32(0x40000) + u32(0x503) + u32(200) + u32(100))
                              + step(20) + record(20117, u32(52) + colour(9, 9, 9) * 6 + u8(2)) + step(5))
    return s


def string(text):
    data = text.encode()
    return u32(len(data)) + data + b"\0" * (-len(data) % 4)


def pairs(items):
    return u32(len(items)) + b"".join(string(k) + string(v) for k, v in items)


def livebg_seeds():
    """Live backgrounds, wait animations and the alignment row, with their
    key/value pairs and model data, then the same records sent again."""
    shader = "precision mediump float;\nuniform float time;\nvoid main(){gl_FragColor=vec4(time);}\n"
    program = bytes(range(16)) + string(shader)
    image = png(3, 2, (10, 20, 30, 128))
    parts = {
        10: u16(300) + u16(0xFFF0),
        15: b"",
        18: bytes([1, 2, 3, 4, 5, 6, 7]),
        45: bytes([255, 0, 0]) + u32(3) + u32(1500) + u32(1000) + u32(80) + u32(2),
        52: bytes([128, 128, 128, 255, 128, 128]) + u32(1000) + u32(1000) + u32(5) + u32(32) + u32(200),
        49: pairs([("FrameDwell", "50"), ("Model", "GLSL"), ("Speed", "200"), ("Color_FG_UL", "1,2,3"),
                   ("Scale", "2"), ("TextureXMin", "-1.5")]) + program,
        65: u32(12) + u32(0) + pairs([("Model", "GLSL-Overlay"), ("ImageScaleMode", "Stretch")])
            + padded(u32(len(image)) + image) + program,
    }
    filter_part = (pairs([("Model", "GLSL-Overlay-Filter"), ("RenderMode", "Alpha")]) + u32(4) + b"\xff\xd8\xff\xd9"
                   + padded(u32(len(image)) + image) + program)
    glsl2 = (pairs([("Model", "GLSL2"), ("EntityCount", "3"), ("EntityColor1", "1,2,3,4"),
                    ("Entity.HandleName", "u_V"), ("Entity.v2.Spawn.Range", "0.1,0.9"),
                    ("Entity.v2.Spawn.RangeType", "XTexRange"), ("Entity.v16.Vel.Range", "1,2"),
                    ("Entity.v17.Vel.Range", "1,2"), ("TextureYMaxPT", "0.5"), ("Scale", "3")])
             + bytes(16) + string("[VERTEX_SHADER]void main(){}[/VERTEX_SHADER][FRAGMENT_SHADER]x"))
    bubbles = pairs([("Model", "Bubbles"), ("SpriteCount", "30"), ("Size1", "5"), ("Size2", "20"), ("TTL1", "0"),
                     ("SpawnModel", "Perspective"), ("PerspectiveBox1", "0,0,-5,-5"), ("MoveModel", "Random"),
                     ("AlphaTransTime", "0"), ("Shape", "Hex"), ("EdgeSoftness", "400"), ("AlphaRampT1", "100")])
    flares = pairs([("Model", "LensFlare1"), ("SpriteCount", "3"), ("RotationMin", "90"), ("RotationMax", "10"),
                    ("MoveModel", "Cyclone"), ("CycloneVelocity", "1"), ("ColorFlare", "1,2")])
    forward = (pairs([("Model", "MoveForward"), ("SpriteCount", "2048"), ("Origin1", "50"), ("Move1", "-5")])
               + padded(u32(len(image)) + image))
    unknown = pairs([("Model", "Nowhere"), ("SpriteCount", "9")])
    huge = pairs([("Model", "GLSL-Overlay")]) + u32(0x7FFFFFF0)

    def row(sid, type_code, part, children=()):
        word = type_code | (len(children) << 8) | (255 << 20)
        out = u32(sid) + u32(word) + (u16(0) + u16(0) + u16(200) + u16(100)) * 2 + u32(0) + part
        return out + b"".join(children)

    s = {}
    for code, part in parts.items():
        tree = row(40, code, part, [row(41, 0, b""), row(42, 0, b"")] if code == 10 else ())
        s["livebg_%d" % code] = (record(20114, u32(0) + tree) + step(5) + record(20117, u32(40) + part)
                                 + record(20120, u32(40) + u32(1) + u32(0) + u32(0))
                                 + record(20120, u32(40) + u32(0x10000) + u32(0) + u32(0)) + step(5))
    s["livebg_filter"] = record(20114, u32(0) + row(40, 49, filter_part)) + step(1)
    s["livebg_glsl2"] = record(20114, u32(0) + row(40, 49, glsl2)) + step(1)
    s["livebg_bubbles"] = record(20114, u32(0) + row(40, 49, bubbles)) + step(1)
    s["livebg_flares"] = record(20114, u32(0) + row(40, 49, flares)) + step(1)
    s["livebg_forward"] = record(20114, u32(0) + row(40, 49, forward)) + step(1)
    s["livebg_unknown_model"] = record(20114, u32(0) + row(40, 49, unknown)) + step(1)
    s["livebg_huge_image"] = record(20114, u32(0) + row(40, 49, huge)) + step(1)
    return s


def widget_page():
    """Surfs 40-55: every other widget type under one plain surf, three
    awkward records, and a filter (with a child) before a last sibling."""
    tree = surf(40, 0, [
        surf(41, 17, style=0x400), surf(42, 21, style=0x3), surf(43, 29, w=67, h=67),
        surf(44, 44, w=300, h=300), surf(45, 57, [surf(46, 1)]), surf(47, 66, w=256, h=100),
        surf(48, 67), surf(49, 44, variant=1), surf(50, 67, variant=1), surf(51, 57, variant=1),
        surf(52, 56, [surf(53, 1)]), surf(54, 1),
    ], w=1024, h=576)
    return record(20114, u32(0) + tree)


def widget_seeds():
    base = page() + widget_page()
    s = {}
    s["widgets"] = base + step(10)
    for sid, type_code in ((41, 17), (42, 21), (43, 29), (44, 44), (45, 57), (47, 66), (48, 67), (52, 56)):
        s["widget_reinit_%d" % type_code] = base + record(20117, u32(sid) + widget_part(type_code, 1)) + step(5)
    props = [(43, 0x1000000, 90, 200), (43, 0x2000000, 30, 0), (44, 0x3000000, 100, 100), (44, 0x6000000, 900, 0),
             (44, 0x8000000, 3700, 50), (48, 0x1000000, 45, 300), (48, 0x2000000, 90, 0), (48, 0x3000000, 0xFF00, 0),
             (48, 0x3000000, 0x00FF, 200), (41, 0x10000, 0, 0)]
    for sid, prop, value, ms in props:
        s["widget_property_%d_%x_%d" % (sid, prop, ms)] = (
            base + record(20120, u32(sid) + u32(prop) + u32(value) + u32(ms)) + step(30))
    # Hiding the spectrum's parent stops its receiver; removing the tree
    # ends every widget.
    s["widget_hide"] = base + record(20120, u32(40) + u32(1) + u32(0) + u32(100)) + step(20) + step(20)
    s["widget_remove"] = base + record(20115, u32(0) + u32(40)) + step(1)
    s["widget_cut_vertices"] = base + record(20114, u32(0) + surf(60, 57)[:-40])
    return s


def widget_dispatch_seeds():
    base = page() + widget_page()
    s = {}
    # 20185: vertex updates inside and past the list, and the spectrum's turn.
    s["widget_data"] = (base + record(20185, u32(45) + u32(27) + u32(2) + u32(1) + s16(-7) + s16(9)
                                      + u32(45) + u32(28) + u32(3) + u32(2) + s16(1) + s16(2) + s16(3), 1)
                        + record(20185, u32(47) + u32(1) + u32(1) + u32(30) + u32(0) + u32(10) + u32(100))
                        + step(20))
    return s


def dispatch_seeds():
    base = page()
    s = {}
    s["surf_data"] = base + record(20125, u32(2) + u32(0x30000) + rect32(1, 1, 50, 50) + rect32(2, 2, 40, 40)
                                   + rect_part(41))
    s["image_data"] = base + record(20140, u32(3) + u32(0) * 4) + record(20165, u32(4) + u32(1))
    s["scroll_to"] = base + record(20148, u32(1) + u32(100) + u32(5) + u32(0xFFFFFFF0), 1)
    s["control_position"] = base + record(20149, u32(2) + u32(1) + u32(50) + u16(0) * 2 + u16(10) * 2)
    s["cursor"] = (base + record(20145, u32(3) + u8(1) + u8(2) + u8(3) + u8(4)) + record(20146, u32(0))
                   + record(20147, u8(5) + u8(6) + bytes([1, 2, 3, 4, 5, 6])))
    s["event"] = base + record(20185, u32(2) + u32(7) + u32(8))
    s["text_events"] = (text_page() + record(20185, u32(40) + u32(1) + u32(9)) + record(20185, u32(44) + u32(25))
                        + record(20185, u32(44) + u32(26)) + record(20185, u32(45) + u32(25)))
    s["measure_text"] = record(20131, u32(1) + u32(2) + u32(16) + u32(2) + string("one") + string("three"))
    s["session"] = (record(20001, u32(7)) + record(20155, u32(1) + u32(2)) + record(20190, b"")
                    + record(5500, u32(9)) + record(20139, u32(30) + u32(0)) + record(20161, u32(320) + u32(8)))
    s["font"] = record(20156, u32(50) + u32(60) + string("title"))
    s["stun"] = base + record(20300, u32(2) + u32(1)) + record(20300, u32(0) + u32(8) + b"\0" * 64)
    s["remote_access_error"] = record(14043, u32(3)) + record(20110, u32(1))
    buttons = button_page()
    picture = png(4, 4, (0, 255, 0, 255))
    s["button_data"] = (add_image(20110, 0x501, 0, png(8, 8, (255, 0, 0, 255)), flags=1)
                        + add_image(20110, 0x502, 0, png(8, 8, (0, 0, 255, 128))) + buttons
                        + record(20125, u32(48) + u32(5) + u32(len(picture)) + padded(picture))
                        + record(20125, u32(48) + u32(2) + u32(12) + bytes([0xFF, 0xD8]) * 6)
                        + record(20149, u32(44) + u32(3) + u32(1000) + u16(0) * 2 + u16(10) * 2) + step(10)
                        + record(20149, u32(44) + u32(0xFFFFFFFF) + u32(0) + u16(0) * 4)
                        + record(20111, u32(0x501)) + step(2))
    return s


def png(width, height, rgba):
    """A PNG of one RGBA colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ecf(width, height, pixel):
    """An ECF image of one palette colour: runs of index 0, then the end."""
    nibbles = []
    left = width * height
    while left > 0:
        run = min(left, 255)
        nibbles += [3, run >> 4, run & 0xF, 0]
        left -= run
    nibbles.append(15)
    if len(nibbles) % 2:
        nibbles.append(0)
    codes = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    return u16(width) + u16(height) + u16(0) + u16(1) + u32(pixel) + codes


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def add_image(code, image_id, fmt, data, key=None, flags=0):
    body = u32(image_id) + u32(flags)
    if flags & 1:
        body += u32(3) + u32(4)
    body += u32(fmt)
    if key is not None:
        body += key
    return record(code, body + u32(len(data)) + padded(data))


def image_surf(sid, type_code, image_id, colours=(), style=0, w=64, h=48):
    """An image surf record (one id for both layouts), no children."""
    word = type_code | (255 << 20) | (0x2 << 28)
    return (u32(sid) + u32(word) + rect16(0, 0, w, h) + rect16(0, 0, w, h) + u32(style) + u32(image_id)
            + b"".join(bytes(c) for c in colours))


def rect16(x, y, dx, dy):
    return u16(x) + u16(y) + u16(dx) + u16(dy)


def image_seeds():
    gif_path = os.path.join(os.path.dirname(CORPUS), "..", "data", "images", "two_colours.gif")
    with open(gif_path, "rb") as f:
        gif = f.read()
    key_a = bytes(range(16))
    key_b = bytes(range(0x40, 0x50))
    surfs = (image_surf(50, 2, 5, style=0x20000) + image_surf(51, 42, 6, [(255, 0, 0)] * 4, style=0x200000)
             + image_surf(52, 68, 7, [(0, 0, 255), (0, 255, 0)], style=0x500000))
    # A plain surf holding the three image surfs.
    page = record(20114, u32(0) + u32(60) + u32(0 | (255 << 20) | (3 << 8)) + rect16(0, 0, 300, 200) * 2 + u32(0)
                  + surfs)
    adds = (add_image(20110, 5, 0, png(16, 8, (200, 100, 50, 128)), flags=5)
            + add_image(20110, 6, 1, gif) + add_image(20110, 7, 10, ecf(4, 3, 0xFF808080)))
    primitive_data = u32(len(ecf(4, 3, 0xFF808080))) + u32(0) + u32(8) + u32(6) + ecf(4, 3, 0xFF808080)
    primitive = record(20173, u32(0x70) + u32(0) + u32(10) + u32(len(primitive_data)) + padded(primitive_data)
                       + u16(1) + u16(1) + u16(0) + u32(0x10) + u16(0) * 5)
    ecf2 = u32(0x70) + u32(0xFF) + u32(0xFF00) + u32(255) + u32(0)
    s = {}
    s["image_store"] = (adds + page + step(2) + record(20111, u32(5)) + step(1)
                        + add_image(20110, 5, 0, png(4, 4, (0, 0, 255, 255))) + step(1) + record(20112, b"") + step(1))
    s["image_cache"] = (record(20186, u32(5) + u32(0) + u32(0) + u32(len(png(3, 3, (1, 2, 3, 255)))) + key_a
                               + padded(png(3, 3, (1, 2, 3, 255))))
                        + record(20166, u32(9) + u32(0) + u32(0) + key_a)
                        + add_image(20167, 10, 1, gif, key=key_b)
                        + record(20166, u32(11) + u32(1) + u32(0) + u32(0) + u32(0) + key_b)
                        + record(20166, u32(12) + u32(0) + u32(0) + bytes(16)) + step(1))
    s["primitives"] = (primitive + add_image(20110, 8, 11, ecf2) + record(20174, u32(0x70))
                       + add_image(20110, 9, 11, ecf2) + primitive + record(20175, b"") + step(1))
    s["image_surf_properties"] = (adds + page + record(20120, u32(50) + u32(0x80000) + u32(0) + u32(200))
                                  + step(10) + record(20185, u32(51) + u32(10) + bytes(range(12)))
                                  + record(20117, u32(50) + u32(6)) + step(5))
    return s


def scroll_seeds():
    """Scroll views of every type with rows, sticky headers and followers,
    the desktop view, a scroll bar, a picker wheel, the drag widgets and the
    tool-bar buttons; then their properties, custom animations, page and
    jog commands and data messages."""
    rect = rect_part(1)
    bars = u32(0x0C030201) + u32(0x501) + u32(0x0405) + u32(20) + u32(0x08000000) + u32(0) + u32(0) + u32(0)
    sizes = u32(300) + u32(900) + u32(300) + u32(900)
    rows = [widget(100 + i, 1, rect, y=40 * i, w=300, h=40, style=(0x80000000 if i % 4 == 0 else 0))
            for i in range(8)]
    carousel = (u16(40) + u16(100) + u16(30) + u8(128) + u8(45) + u16(600) + u16(10) + u16(20)
                + bytes([0, 255, 255, 0])) * 2 + u8(3) + u32(71) + u32(0) * 3 + u8(20)
    kids = [
        widget(70, 5, sizes + bars + (u32(0) + u32(0xFFFFFF9C)) * 2, rows, flags=0x2, style=0x05410000,
               w=300, h=200),
        widget(71, 30, sizes + bars + carousel, [widget(110 + i, 1, rect, x=90 * i, w=80) for i in range(5)],
               style=0x00030000, w=300, h=200),
        widget(72, 37, sizes + bars + u16(10) + u16(20), style=0x09010000, w=300, h=200),
        widget(73, 54, sizes + bars + u32(8) + u32(0) + u32(300), [widget(120, 4, u32(0) * 6)], w=300, h=200),
        widget(74, 61, sizes + bars + u32(6) + u32(4) + u32(0xFFFFFFFF) + u32(0x800000FF), style=0x10000,
               w=300, h=200),
        widget(75, 14, u32(0x501) + u32(0) + u8(2) + u8(0) + u8(9) + b"".join(u32(v) for v in range(100, 109)),
               w=10, h=200),
        widget(76, 46, u32(20) + u32(3) + u32(0), [widget(130 + i, 1, rect, y=20 * i, h=20) for i in range(6)],
               style=0x40000),
        widget(77, 70, u32(40), w=50, h=20),
        widget(78, 62, u32(1) + u32(0) + u32(0xFF0000FF) + u32(0xFFFFFFFF), w=10, h=60),
        widget(79, 64, u32(10) + u32(0) + u32(0xFF00FF00) + u32(0xFFFFFFFF) + u32(1000) + u32(0)
               + u16(10) + u16(10) + u16(100) + u16(50)),
        widget(80, 8, colour(1, 2, 3) * 12),
        widget(81, 23, (colour(4, 5, 6) * 4 + u8(128) + u8(200)) * 3),
        widget(82, 31, colour(7, 8, 9) * 12 + u32(5) + u32(0)),
    ]
    tree = widget(40, 0, b"", kids, w=1024, h=576)
    base = record(20114, u32(0) + tree)
    s = {}
    s["scroll_page"] = base + step(10)
    s["scroll_commands"] = (base + record(20120, u32(70) + u32(0x3000000) + u32(0xFFFFFE00) + u32(300))
                            + record(20120, u32(70) + u32(0x1000000) + u32(104) + u32(0))
                            + record(20120, u32(70) + u32(0x100000) + u32(0) + u32(0))
                            + record(20120, u32(71) + u32(0x2000000) + u32(0xFFFFFF00) + u32(0))
                            + record(20120, u32(71) + u32(0x40000000) + u32(0x10000030) + u32(100))
                            + record(20120, u32(71) + u32(0xD000000) + u32(0x05000100) + u32(0))
                            + record(20136, u32(70) + u32(0xA000000) + u32(300) + u32(100) + u32(0))
                            + record(20136, u32(71) + u32(0x10000000) + u32(1) + u32(72) + u32(0))
                            + record(20136, u32(72) + u32(0x7000000) + u32(50) + u32(500) + u32(200))
                            + record(20148, u32(70) + u32(1)) + record(20148, u32(71) + u32(3))
                            + record(20149, u32(72) + u32(1) + u32(40) + u16(0) + u16(0) + u16(300) + u16(40))
                            + step(5)
                            + record(20149, u32(72) + u32(0xFFFFFFFF) + u32(40) + u16(0) + u16(0) + u16(300) + u16(40))
                            + record(20120, u32(76) + u32(0x1000000) + u32(8) + u32(0))
                            + record(20120, u32(75) + u32(0x10000) + u32(0) + u32(0))
                            + record(20185, u32(79) + u32(29) + u16(5) + u16(5) + u16(50) + u16(50) + u32(1))
                            + record(20185, u32(79) + u32(30) + u32(3) + u32(5) + u32(54) + u32(9) + u32(70))
                            + step(40)
                            + record(20117, u32(76) + u32(0) + u32(0) + u32(0))
                            + record(20117, u32(71) + sizes + bars + carousel) + step(5))
    return s


def plan_entity(kind, fields, flags=0x14, fill=0x0000FF):
    """One floor-plan entity record: kind, blob length, blob (the common
    part, then the kind's fields), padding to four."""
    blob = (u32(0) + u32(0) + u32(flags) + u32(0xFFFFFF) + u32(fill) + u32(0x10000) + u32(0) + u32(255)
            + u32(255) + u8(0) + u8(60) + u8(0) + u8(255) + fields)
    return u32(kind) + u32(len(blob)) + blob + b"\xff" * (-len(blob) % 4)


def plan_floor(entities, base=0, height=320):
    return u32(len(entities)) + b"".join(entities) + u32(base) + u32(height) + u32(0xFFFFFFFF)


def plan_view(sid, type_code, children=(), style=0, floors=None, rotation=0):
    """A plan view (32 or 60) with its floors, label areas and, for 60, the
    camera and two overrides (one naming no entity); then its children."""
    room = plan_entity(0, u32(4) + u32(400) + u32(400) + u32(700) + u32(400) + u32(700) + u32(600) + u32(400)
                       + u32(600))
    point = plan_entity(3, u32(500) + u32(500) + u32(0) * 4, flags=0)
    text = plan_entity(1, u32(5) + b"Hall\xff" + u32(0) * 2 + u32(300) + u32(300), flags=0)
    if floors is None:
        floors = [plan_floor([room, point, text]), plan_floor([room], base=320)]
    word = type_code | (len(children) << 8) | (255 << 20)
    out = u32(sid) + u32(word) + (u16(0) + u16(0) + u16(400) + u16(300)) * 2 + u32(style)
    out += u8(len(floors))
    for f in floors:
        out += f + (u32(200) if type_code == 60 else b"")
    out += rect32(0, 0, 400, 300) * 2
    if type_code == 60:
        out += u32(5) + u32(0xFFFFFFFD) + u32(30000) + u32(rotation) + u32(1500)
        out += u32(2) + u32(0) + u32(0) + u32(2) + u32(0x00FF00) + u32(3) + u32(0) + u32(1) + u32(1)
    for child in children:
        out += child
    return out


def plan_label(sid, floor, entity):
    """A text label (34) on an entity: indices, then a type-24 text part."""
    return (u32(sid) + u32(34 | 255 << 20) + (u16(0) * 4) * 2 + u32(0) + u32(floor) + u32(entity)
            + u32(4) + b"Hall" + rgb(255, 255, 255) + u8(16) + u8(0) * 3 + u8(0) * 3 + rgb(0, 0, 0))


def plan_overlay(sid, floor, entity, style, children=()):
    word = 35 | (len(children) << 8) | (255 << 20)
    return (u32(sid) + u32(word) + (u16(0) + u16(0) + u16(60) + u16(40)) * 2 + u32(style) + u32(floor)
            + u32(entity) + b"".join(children))


def plan_page(type_code, style=0x800):
    kids = [plan_label(71, 0, 2), plan_overlay(72, 0, 1, 0x20020000, [surf(75, 1)]),
            plan_overlay(73, 0, 1, 0x05080000), plan_overlay(74, 3, 9, 0x10000)]
    return record(20114, u32(0) + plan_view(70, type_code, kids, style=style, rotation=350000))


def planview_seeds():
    s = {}
    for type_code in (32, 60):
        base = page() + plan_page(type_code)
        s["planview_%d" % type_code] = base + step(10)
        s["planview_%d_reinit" % type_code] = (base + record(20117, u32(70) + plan_view(70, type_code)[28:])
                                               + step(2))
        s["planview_%d_fit" % type_code] = page() + plan_page(type_code, style=0x1000) + step(3)
        # Jogs: tilt and rotation run, then stop (the camera report).
        s["planview_%d_jog" % type_code] = (base + record(20153, u32(70) + u32(1) + u32(0) + u32(0) + u32(90) + u32(0))
                                            + step(20) + record(20153, u32(70) + u32(1) + u32(0) * 4) + step(2))
    s["planview_empty"] = page() + record(20114, u32(0) + plan_view(70, 60, floors=[])) + step(2)
    s["planview_many_floors"] = (page() + record(20114, u32(0) + plan_view(70, 32, floors=[plan_floor([])] * 12))
                                 + step(1))
    s["planview_remove_overlay"] = page() + plan_page(60) + step(2) + record(20115, u32(70) + u32(72)) + step(2)
    return s


def planview_dispatch_seeds():
    base = page() + plan_page(60)
    s = {}
    data = [
        u32(1) + u32(0) + u32(0) + u32(1) + u32(0x00FF00) + u32(100),
        u32(1) + u32(0) + u32(0) + u32(2) + u32(0xFF0000) + u32(0),
        u32(1) + u32(0) + u32(1) + u32(3) + u32(0) + u32(200),
        u32(1) + u32(1) + u32(0) + u32(4) + u32(128) + u32(50),
        u32(1) + u32(0) + u32(0) + u32(6) + u32(0) + u32(2) + u32(100) + u32(0) + u32(5) + u32(6) + u32(7),
        u32(1) + u32(9) + u32(9) + u32(1) + u32(0) + u32(0),
        u32(2) + u32(5000) + u32(0xFFFFF000) + u32(45000) + u32(350000) + u32(800) + u32(200),
        u32(3) + u32(1) + u32(0) + u32(100),
        u32(5) + u32(1) + rect32(10, 10, 300, 200),
        u32(5) + u32(7) + rect32(10, 10, 300, 200),
    ]
    s["planview_data"] = base + b"".join(record(20185, u32(70) + d) + step(3) for d in data) + step(30)
    return s


def write(folder, corpus):
    out = os.path.join(CORPUS, folder)
    os.makedirs(out, exist_ok=True)
    for name, data in corpus.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(data)


def main():
    surf_seeds = {**seeds(), **livebg_seeds(), **button_seeds(), **widget_seeds(), **planview_seeds(),
                  **scroll_seeds()}
    write("surf", surf_seeds)
    # The drawing target reads the same scripts.
    write("surf_draw", surf_seeds)
    write("dispatch", {**surf_seeds, **dispatch_seeds(), **image_seeds(), **widget_dispatch_seeds(),
                        **planview_dispatch_seeds()})


if __name__ == "__main__":
    main()
