#!/usr/bin/env python3
"""Models the three UTF-8 decoders line by line (core/utf8.cpp decodeOne, core/go_format.cpp
utf8Length, server/ws_frame.cpp isValidUtf8) and compares them on every sequence of up
to 4 bytes over the bytes where UTF-8 rules change, plus a random sample of longer texts."""
import itertools, random
def decode_one(t, i):  # core/utf8.cpp
    lead = t[i]
    if lead < 0x80: return 1
    if 0xC2 <= lead <= 0xDF: n, mn, r = 2, 0x80, lead & 0x1F
    elif 0xE0 <= lead <= 0xEF: n, mn, r = 3, 0x800, lead & 0x0F
    elif 0xF0 <= lead <= 0xF4: n, mn, r = 4, 0x10000, lead & 0x07
    else: return 0
    if i + n > len(t): return 0
    for k in range(1, n):
        if t[i + k] & 0xC0 != 0x80: return 0
        r = (r << 6) | (t[i + k] & 0x3F)
    if r < mn or r > 0x10FFFF or 0xD800 <= r <= 0xDFFF: return 0
    return n
def go_len(t, i):  # core/go_format.cpp
    lead = t[i]
    if lead < 0x80: return 1
    if lead & 0xE0 == 0xC0: n, r, mn = 2, lead & 0x1F, 0x80
    elif lead & 0xF0 == 0xE0: n, r, mn = 3, lead & 0x0F, 0x800
    elif lead & 0xF8 == 0xF0: n, r, mn = 4, lead & 0x07, 0x10000
    else: return 0
    if i + n > len(t): return 0
    for k in range(1, n):
        if t[i + k] & 0xC0 != 0x80: return 0
        r = (r << 6) | (t[i + k] & 0x3F)
    if r < mn or r > 0x10FFFF or 0xD800 <= r <= 0xDFFF: return 0
    return n
def ws_valid(s):  # server/ws_frame.cpp
    n, i = len(s), 0
    while i < n:
        while i + 8 <= n and all(b < 0x80 for b in s[i:i+8]): i += 8
        if i >= n: break
        c = s[i]
        if c < 0x80: i += 1; continue
        low, high = 0x80, 0xBF
        if 0xC2 <= c <= 0xDF: extra = 1
        elif 0xE0 <= c <= 0xEF:
            extra = 2
            if c == 0xE0: low = 0xA0
            if c == 0xED: high = 0x9F
        elif 0xF0 <= c <= 0xF4:
            extra = 3
            if c == 0xF0: low = 0x90
            if c == 0xF4: high = 0x8F
        else: return False
        if n - i <= extra: return False
        if s[i+1] < low or s[i+1] > high: return False
        for k in range(2, extra + 1):
            if s[i+k] & 0xC0 != 0x80: return False
        i += extra + 1
    return True
def valid_by(dec, s):
    i = 0
    while i < len(s):
        l = dec(s, i)
        if l == 0: return False
        i += l
    return True
edges = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
         0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF]
count = diffs = 0
for n in range(1, 5):
    for seq in itertools.product(edges, repeat=n):
        t = bytes(seq); count += 1
        lens = [(decode_one(t, i), go_len(t, i)) for i in range(len(t))]
        if any(a != b for a, b in lens) or valid_by(decode_one, t) != ws_valid(t):
            diffs += 1
            if diffs < 5: print('differs:', t.hex())
random.seed(7)
for _ in range(200000):
    t = bytes(random.choice(edges + [0x20] * 10) for _ in range(random.randint(0, 24))); count += 1
    if valid_by(decode_one, t) != ws_valid(t) or valid_by(go_len, t) != ws_valid(t):
        diffs += 1
        if diffs < 5: print('differs:', t.hex())
print(f'{count} texts compared, {diffs} differences')
