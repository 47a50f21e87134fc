#!/usr/bin/env python3
"""Fails when units of src/ include each other in a circle.

A unit is a header with the source of the same name (Name.h, Name.cpp). A further source of a class
split across files (GUI.MainView.Commands.cpp, NetUtil.Linux.cpp) stands alone: it may use what
its class's header offers and units that use that header in turn.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'src')
files = {}
for folder, _, names in os.walk(root):
    for name in names:
        if name.endswith(('.h', '.cpp')):
            files[os.path.relpath(os.path.join(folder, name), root)] = os.path.join(folder, name)

headers = {os.path.splitext(p)[0] for p in files if p.endswith('.h')}


def unit(path):
    stem = os.path.splitext(path)[0]
    return stem if stem in headers else path


by_name = {}
for p in files:
    by_name.setdefault(os.path.basename(p), []).append(p)

edges = {}
for p, full in files.items():
    with open(full, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if not m:
                continue
            target = os.path.normpath(os.path.join(os.path.dirname(p), m.group(1)))
            if target not in files:
                hits = [c for c in by_name.get(os.path.basename(m.group(1)), []) if c.endswith(m.group(1))]
                if not hits:
                    continue
                target = hits[0]
            a, b = unit(p), unit(target)
            if a != b:
                edges.setdefault(a, set()).add(b)

# Tarjan's strongly connected components.
index, low, stack, on_stack, circles = {}, {}, [], set(), []


def visit(v):
    index[v] = low[v] = len(index)
    stack.append(v)
    on_stack.add(v)
    for w in edges.get(v, ()):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            circles.append(sorted(component))


sys.setrecursionlimit(10000)
for v in sorted({unit(p) for p in files}):
    if v not in index:
        visit(v)

for c in circles:
    print('include circle: ' + ' <-> '.join(c))
print(f'{len({unit(p) for p in files})} units, {len(circles)} circles')
sys.exit(1 if circles else 0)
