#!/usr/bin/env python3
"""Models the query readers line by line: server/ws_session.cpp (percentDecode with '+',
queryValue), src/local/control_routes.cpp controlQueryValue ('+' replaced, then
src/net/url.cpp percentDecode), and compares them on generated targets; also shows where
net/url.cpp percentDecode alone differs (the '+')."""
import itertools, random
HEX = '0123456789abcdefABCDEF'
def net_percent(t):
    out, i = '', 0
    while i < len(t):
        if t[i] == '%' and i + 2 < len(t) and t[i+1] in HEX and t[i+2] in HEX:
            out += chr(int(t[i+1:i+3], 16)); i += 3
        else:
            out += t[i]; i += 1
    return out
def server_percent(t):
    out, i = '', 0
    while i < len(t):
        c = t[i]
        if c == '+': out += ' '
        elif c == '%' and i + 2 < len(t) and t[i+1] in HEX and t[i+2] in HEX:
            out += chr(int(t[i+1:i+3], 16)); i += 2
        else: out += c
        i += 1
    return out
def server_query(target, key):
    q = target.find('?')
    if q < 0: return ''
    query = target[q+1:]
    while query:
        amp = query.find('&'); pair = query if amp < 0 else query[:amp]
        eq = pair.find('=')
        if server_percent(pair if eq < 0 else pair[:eq]) == key:
            return '' if eq < 0 else server_percent(pair[eq+1:])
        if amp < 0: break
        query = query[amp+1:]
    return ''
def control_query(target, key):
    q = target.find('?')
    if q < 0: return ''
    query = target[q+1:]
    while query:
        amp = query.find('&'); pair = query if amp < 0 else query[:amp]
        query = '' if amp < 0 else query[amp+1:]
        eq = pair.find('=')
        name = (pair if eq < 0 else pair[:eq]).replace('+', ' ')
        value = ('' if eq < 0 else pair[eq+1:]).replace('+', ' ')
        if net_percent(name) == key: return net_percent(value)
    return ''
alphabet = ['k', 'e', 'y', '=', '&', '+', '%', '2', 'B', '0', 'g', ' ', '?']
random.seed(3); diffs = 0; n = 0
for _ in range(300000):
    t = '/p?' + ''.join(random.choice(alphabet) for _ in range(random.randint(0, 14)))
    for key in ('key', 'k', 'k y', 'k+y', ''):
        n += 1
        if server_query(t, key) != control_query(t, key):
            diffs += 1
            if diffs < 5: print('differs:', repr(t), repr(key), server_query(t, key), control_query(t, key))
print(f'{n} lookups compared, {diffs} differences between the server and the control routes')
print('net percentDecode vs form decoding of "a+b%2B":', repr(net_percent('a+b%2B')), repr(server_percent('a+b%2B')))
