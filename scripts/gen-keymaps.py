#!/usr/bin/env python3
"""The default key maps and graphic characters of the terminal types.

  gen-keymaps.py                 sysdata/0SA/DFLTMAP.rec: the default key maps
                                 of the terminal types, from their terminfo
                                 key sequences and the combination table of
                                 the keyboard definition utility
  gen-keymaps.py --gdef DIR      DIR/TYPE.gdef for each of those types: its
                                 graphic characters, from its terminfo
                                 line-drawing set
  gen-keymaps.py --tokens        sysdata/0LA/TOKEN.rec: the names of the
                                 function codes of that table, by which the
                                 keyboard macro file and the character client
                                 name keys
  gen-keymaps.py --physical TYPE the physical keys of a type, NAME=HEX a line
                                 (no hex: the type has no such key)
  gen-keymaps.py --keymap TYPE USER [NAME=HEX ...]
                                 the KEYMAP records that the keyboard
                                 definition utility writes when its user
                                 presses the type's keys (and the keys given,
                                 which must make all 37), byte for byte"""
import subprocess, sys

# Physical keys.
BACKSPACE, END, RETURN, TAB, OPTION, GO, PAN, SCROLL = range(256, 264)
UP, RIGHT, DOWN, LEFT, INSERT, DELETE, SCAN, SELECT, HELP = range(264, 273)
PREV_ACT, NEXT_REC, ADD_MODE, DEL_MODE, INQ_MODE, CHG_MODE, PREV_SCR, NEXT_SCR = range(273, 281)
DIGIT = {d: 281 + d for d in range(10)}
HOME, TAB_DOWN = 291, 292
PHYS_NAMES = {BACKSPACE: "BACKSPACE", END: "END", RETURN: "RETURN/ENTER", TAB: "TAB", OPTION: "OPTION",
              GO: "GO", PAN: "PAN", SCROLL: "SCROLL", UP: "CURSOR UP", RIGHT: "CURSOR RIGHT",
              DOWN: "CURSOR DOWN", LEFT: "CURSOR LEFT", INSERT: "INSERT", DELETE: "DELETE", SCAN: "SCAN",
              SELECT: "SELECT", HELP: "HELP", PREV_ACT: "PREVIOUS ACTIVITY", NEXT_REC: "NEXT RECORD",
              ADD_MODE: "ADD MODE", DEL_MODE: "DELETE MODE", INQ_MODE: "INQUIRY MODE",
              CHG_MODE: "CHANGE MODE", PREV_SCR: "PREVIOUS SCREEN", NEXT_SCR: "NEXT SCREEN",
              HOME: "HOME", TAB_DOWN: "TAB DOWN"}
for d in range(10):
    PHYS_NAMES[DIGIT[d]] = "%d KEY" % d

# The named rows of the combination table: code, name, components.
NAMED = [
    (305, "ACK DEL", [GO, DEL_MODE]),
    (265, "ADD MODE", [ADD_MODE]),
    (20001, "BACK TAB", [GO, TAB]),
    (278, "CANCEL", [GO, END]),
    (268, "CHANGE MODE", [CHG_MODE]),
    (20015, "CUT", [3]),
    (20008, "DEL TO BEG", [1]),
    (20014, "DELETE CHAR", [DELETE]),
    (20009, "DEL END ITEM", [GO, DELETE]),
    (266, "DELETE MODE", [DEL_MODE]),
    (20007, "BACKSPACE", [BACKSPACE]),
    (272, "DIRECT PROC1", [GO, DIGIT[1]]),
    (273, "DIRECT PROC2", [GO, DIGIT[2]]),
    (20003, "DOWN", [DOWN]),
    (274, "EMERGENCY END", [2]),
    (274, "END", [END]),
    (264, "END PARAGRAPH", [GO, RETURN]),
    (304, "ENTER", [RETURN]),
    (10012, "FIND PATTERN", [GO, SCAN]),
    (20017, "GO-ADD", [GO, ADD_MODE]),
    (20018, "GO-INQUIRE", [GO, INQ_MODE]),
    (20019, "GO-CHANGE", [GO, CHG_MODE]),
    (276, "HELP ON ITEM", [HELP]),
    (280, "HELP ON OPT", [OPTION, HELP]),
    (267, "INQUIRE MODE", [INQ_MODE]),
    (20006, "INSERT", [INSERT]),
    (20004, "LEFT", [LEFT]),
    (20010, "MOVE TO BEG", [GO, LEFT]),
    (20011, "MOVE TO END", [GO, RIGHT]),
    (261, "NEXT RECORD", [NEXT_REC]),
    (10001, "PAN BOTTOM", [PAN, PAN, PAN, DOWN]),
    (10006, "PAN DN ONE", [PAN, DOWN]),
    (10007, "PAN DN SCRN", [PAN, PAN, DOWN]),
    (10008, "PAN LT ONE", [PAN, LEFT]),
    (10002, "PAN LT MRGN", [PAN, PAN, PAN, LEFT]),
    (10009, "PAN LT SCRN", [PAN, PAN, LEFT]),
    (10010, "PAN RT ONE", [PAN, RIGHT]),
    (10003, "PAN RT MRGN", [PAN, PAN, PAN, RIGHT]),
    (10011, "PAN RT SCRN", [PAN, PAN, RIGHT]),
    (10000, "PAN TOP", [PAN, PAN, PAN, UP]),
    (10004, "PAN UP ONE", [PAN, UP]),
    (10005, "PAN UP SCRN", [PAN, PAN, UP]),
    (20016, "PASTE", [4]),
    (260, "PREV IMAGE", [PREV_ACT]),
    (277, "PRINT SCRN-1", [5]),
    (20005, "RIGHT", [RIGHT]),
    (20013, "REDRAW SCRN", [7]),
    (262, "REDISPLAY", [GO, BACKSPACE]),
    (257, "SCAN", [SCAN]),
    (325, "SCROLL DOWN", [SCROLL, DOWN]),
    (320, "SCROLL 1ST-1", [SCROLL, SCROLL, SCROLL, UP]),
    (320, "SCROLL 1ST-2", [GO, UP]),
    (321, "SCROLL LAST-1", [SCROLL, SCROLL, SCROLL, DOWN]),
    (321, "SCROLL LAST-2", [GO, DOWN]),
    (323, "SCROLL NEXT-1", [SCROLL, SCROLL, DOWN]),
    (323, "SCROLL NEXT-2", [NEXT_SCR]),
    (322, "SCROLL PREV-1", [SCROLL, SCROLL, UP]),
    (322, "SCROLL PREV-2", [PREV_SCR]),
    (324, "SCROLL UP", [SCROLL, UP]),
    (10008, "PAN LT ONE", [SCROLL, LEFT]),
    (10002, "PAN LT MRGN", [SCROLL, SCROLL, SCROLL, LEFT]),
    (10009, "PAN LT SCRN", [SCROLL, SCROLL, LEFT]),
    (10010, "PAN RT ONE", [SCROLL, RIGHT]),
    (10003, "PAN RT MRGN", [SCROLL, SCROLL, SCROLL, RIGHT]),
    (10011, "PAN RT SCRN", [SCROLL, SCROLL, RIGHT]),
    (271, "SET ATTRIBS", [GO, SELECT]),
    (279, "SHOW MSG-1", [8]),
    (279, "SHOW MSG-2", [9]),
    (259, "SELECT KEY", [SELECT]),
    (263, "SPLIT", [GO, INSERT]),
    (20000, "TAB", [TAB]),
    (20000, "TAB 2", [10]),
    (20002, "UP", [UP]),
    (20020, "MACRO", [6]),
]
assert len(NAMED) == 74

def rows():
    r = list(NAMED)
    for n in range(10):
        r.append((n, "OPTION %d" % n, [OPTION, DIGIT[n]]))
    for n in range(10, 100):
        r.append((n, "OPTION %d" % n, [OPTION, OPTION, DIGIT[n // 10], DIGIT[n % 10]]))
    r.append((20025, "HOME", [HOME]))
    r.append((20026, "TAB DOWN", [TAB_DOWN]))
    assert len(r) == 176
    return r

def terminfo(term):
    out = subprocess.run(["infocmp", "-1", "-x", term], capture_output=True, text=True, check=True).stdout
    caps = {}
    for line in out.splitlines():
        line = line.strip().rstrip(",")
        if "=" in line and not line.startswith("#"):
            name, val = line.split("=", 1)
            caps[name] = val
    return caps

def decode(v):
    """A terminfo string into bytes (only the escapes key strings use)."""
    out, i = [], 0
    while i < len(v):
        c = v[i]
        if c == "\\":
            n = v[i + 1]
            i += 2
            if n in "Ee":
                out.append(0x1b)
            elif n in "0123":
                out.append(int(v[i - 1:i + 2], 8)); i += 2
            else:
                out.append({"n": 10, "r": 13, "t": 9, "b": 8, "f": 12, "s": 32, "\\": 92, "^": 94, ",": 44, ":": 58}[n])
        elif c == "^":
            n = v[i + 1]
            out.append(0x7f if n == "?" else ord(n.upper()) - 64)
            i += 2
        else:
            out.append(ord(c)); i += 1
    return out

def shown(bs):
    s = ""
    for b in bs:
        if b >= 256: s += "<%d>" % b
        elif b == 0x1b: s += "\\e"
        elif b == 0x7f: s += "^?"
        elif b < 32: s += "^" + chr(b + 64)
        else: s += chr(b)
    return s

# Which terminfo key serves as which physical key.  The same layout on every
# terminal type, as far as the type has the key.
LAYOUT = [
    (BACKSPACE, "kbs"), (END, "kend"), (HELP, "kf1"), (GO, "kf2"), (OPTION, "kf3"),
    (SCAN, "kf4"), (SELECT, "kf5"), (PAN, "kf6"), (PREV_ACT, "kf7"), (NEXT_REC, "kf8"),
    (ADD_MODE, "kf9"), (CHG_MODE, "kf10"), (INQ_MODE, "kf11"), (DEL_MODE, "kf12"), (SCROLL, "kf13"),
    (INSERT, "kich1"), (DELETE, "kdch1"), (HOME, "khome"), (PREV_SCR, "kpp"), (NEXT_SCR, "knp"),
    (UP, "kcuu1"), (DOWN, "kcud1"), (RIGHT, "kcuf1"), (LEFT, "kcub1"),
]
# A terminal without an End key uses its fourth function key for END.
END_FALLBACK = "kf4"
# Keys that send ESC O x only while the keypad is in transmit mode; the
# terminal layer runs with the keypad off, where they send ESC [ x.
CURSOR_CAPS = {"kcuu1", "kcud1", "kcuf1", "kcub1", "khome", "kend"}
# Keypad keys that send digits with the keypad off, on the types whose
# function keys from the fifth on are keypad keys.
KEYPAD_ONLY = {"kf0", "kf5", "kf6", "kf7", "kf8", "kf9", "kf10", "kent"}
KEYPAD_TYPES = {"vt100", "vt102"}

def physical(term):
    caps = terminfo(term)
    keys, src = {}, {}
    layout = list(LAYOUT)
    if "kend" not in caps:
        layout = [(p, c) for p, c in layout if c != END_FALLBACK and p != END] + [(END, END_FALLBACK)]
    for p, cap in layout:
        if cap not in caps:
            continue
        if term in KEYPAD_TYPES and cap in KEYPAD_ONLY:
            continue
        bs = decode(caps[cap])
        note = cap
        if cap in CURSOR_CAPS and bs[:2] == [0x1b, ord("O")]:
            bs = [0x1b, ord("[")] + bs[2:]
            note = cap + " with the keypad off"
        keys[p], src[p] = bs, note
    keys[RETURN], src[RETURN] = [13], "the Return key"
    keys[TAB], src[TAB] = [9], "the Tab key"
    for d in range(10):
        keys[DIGIT[d]], src[DIGIT[d]] = [48 + d], "the digit"
    return keys, src

SMALL = {1: [0x15], 2: [0x05], 3: "GO-", 4: "GO+", 5: "GOp", 6: [0x12], 7: [0x17], 8: "GOM", 9: "GOm", 10: [270]}

def combos(keys):
    out = []
    for code, name, comps in rows():
        seq, ok = [], True
        for c in comps:
            if c >= 256:
                if c not in keys:
                    ok = False
                    break
                seq += keys[c]
            else:
                s = SMALL[c]
                if isinstance(s, str):
                    seq += keys[GO] + [ord(s[2])]
                else:
                    seq += s
        if ok and len(seq) <= 25:
            out.append((code, name, seq))
    return out

def check(cs, term):
    for i, (c1, n1, s1) in enumerate(cs):
        for c2, n2, s2 in cs[:i]:
            if s1 == s2:
                sys.exit("%s: %s and %s have one sequence" % (term, n1, n2))
            if s1[:len(s2)] == s2 or s2[:len(s1)] == s1:
                sys.exit("%s: %s and %s: one begins the other" % (term, n1, n2))

def signed(v):
    return v - 65536 if v >= 32768 else v

def sort_key(c):
    seq = c[2] + [0xFFFF] * (25 - len(c[2]))
    return [signed(v) for v in seq]

def hexseq(seq):
    vals = seq + ([0xFFFF] if len(seq) < 25 else [])
    return '"' + " ".join("%02x%02x" % (v & 0xFF, v >> 8) for v in vals) + '"'

def token_name(names):
    """The name of a code: of its combinations' names (a second combination
    carries "-1", "-2"), the shortest without that suffix."""
    plain = []
    for n in names:
        if len(n) > 2 and n[-2] == "-" and n[-1].isdigit():
            n = n[:-2]
        plain.append(n)
    return min(plain, key=lambda n: (len(n), n))

def tokens():
    names = {}
    for code, name, _ in rows():
        names.setdefault(code, []).append(name)
    o = []
    o.append('# The function-code tokens of "0LA": kind 0, token group "OPT", one name')
    o.append("# for each logical key code of the combination table of the keyboard")
    o.append("# definition utility (scripts/gen-keymaps.py --tokens writes this file).")
    o.append("# The keyboard macro file names function keys by these names (#ENTER),")
    o.append("# and a name that is not here reads as CANCEL.")
    o.append("file TOKEN 0LA 00")
    for code in sorted(names):
        o.append("")
        o.append("record")
        o.append("kind 0")
        o.append('domain "OPT"')
        o.append("number %d" % code)
        o.append('text "%s"' % token_name(names[code]))
    sys.stdout.write("\n".join(o) + "\n")

# The terminal types that get a default key map and a graphic-character
# file: those of Debian's ncurses-base that users meet (terminal emulators,
# tmux and screen, the console, the DEC terminals).  A key map is named by
# the first ten characters of the type, so types that share them share one
# map, and their keys must be the same.
TERMS = ["xterm", "xterm-256color", "xterm-color", "screen", "screen-256color", "screen.xterm-256color",
         "tmux", "tmux-256color", "linux", "rxvt", "rxvt-unicode", "rxvt-unicode-256color",
         "vt100", "vt102", "vt220"]
NAME_LEN = 10

def map_name(term):
    return term[:NAME_LEN]

def sorted_combos(keys, term):
    cs = combos(keys)
    check(cs, term)
    cs.sort(key=sort_key)
    return cs

def fullseq(seq):
    vals = seq + [0xFFFF] * (25 - len(seq))
    return '"' + " ".join("%02x%02x" % (v & 0xFF, v >> 8) for v in vals) + '"'

def records(o, term, user, cs, full):
    """The records of one terminal type (and user) as the keyboard definition
    utility writes them: groups of ten under both map names.  In the full
    form every sequence has its 25 values and an unused slot its empty
    sequence, as the utility leaves them."""
    for mp in ["MENU ENTRY", "DATA ENTRY"]:
        for g in range(0, len(cs), 10):
            grp = cs[g:g + 10]
            o.append("record")
            o.append('terminal "%s"' % term)
            if user.strip():
                o.append('user_id "%s"' % user)
            o.append('map_name "%s"' % mp)
            o.append("group %d" % (g // 10 + 1))
            for i in range(10):
                if i < len(grp):
                    code, name, seq = grp[i]
                    o.append("code_%d %d   # %s: %s" % (i + 1, code, name, shown(seq)))
                    o.append("seq_%d %s" % (i + 1, fullseq(seq) if full else hexseq(seq)))
                else:
                    o.append("code_%d -1" % (i + 1))
                    if full:
                        o.append("seq_%d %s" % (i + 1, fullseq([])))

def acsc(term):
    """The terminal's line-drawing set: VT100 letter to the character the
    terminal shows it by in its alternate set."""
    caps = terminfo(term)
    v = decode(caps.get("acsc", ""))
    return {chr(v[i]): v[i + 1] for i in range(0, len(v) - 1, 2)}

# The VT100 letters of the graphic-character table's entries: corners
# top-left, top-right, bottom-left, bottom-right, vertical, horizontal,
# tees up, down, left, right, cross, fill.
GRAPHIC_LETTERS = "lkmjxqvwutna"

def gdef(term):
    """A letter the terminal lacks stays itself: curses shows it by its
    ASCII stand-in."""
    m = acsc(term)
    return bytes(m.get(c, ord(c)) for c in GRAPHIC_LETTERS)

def dfltmap():
    o = []
    o.append("# Default key maps of the terminal types %s: the maps" % ", ".join(TERMS))
    o.append('# "MENU ENTRY" and "DATA ENTRY" (both hold the same groups), loaded for a')
    o.append("# terminal type when no KEYMAP record of the user or the terminal replaces")
    o.append("# them.  A map is named by the first ten characters of the type, so one map")
    o.append("# serves the types that share them.  Built as the keyboard definition utility")
    o.append("# builds a map, from the physical keys below, combined into the logical")
    o.append("# function codes by the utility's combination table; a combination of a key")
    o.append("# the terminal lacks is left out.  The key sequences come from terminfo")
    o.append("# (infocmp), except that the cursor keys (and Home and End where they send")
    o.append("# ESC O) are given as they are sent with the keypad off (ESC [ instead of")
    o.append("# ESC O), which is how the terminal is run.")
    o.append("#")
    o.append("# Each record is one group of up to ten codes (code_N, -1 for an unused slot)")
    o.append("# with their input sequences (seq_N: the key codes as little-endian u16, the")
    o.append("# list ended by ffff).  Written by scripts/gen-keymaps.py.")
    o.append("file DFLTMAP")
    served = {}
    for term in TERMS:
        served.setdefault(map_name(term), []).append(term)
    for name, types in served.items():
        term = types[0]
        keys, src = physical(term)
        cs = sorted_combos(keys, term)
        for other in types[1:]:
            if sorted_combos(physical(other)[0], other) != cs:
                sys.exit("%s and %s share the map name %s but not their keys" % (term, other, name))
        o.append("")
        o.append("# " + "-" * 74)
        o.append("# %s: the physical keys (from terminfo)" % ", ".join(types))
        for p in sorted(keys):
            if 281 <= p <= 290:
                continue
            o.append("#   %-18s %-12s %s" % (PHYS_NAMES[p], shown(keys[p]), src[p]))
        o.append("#   0 KEY .. 9 KEY     0 .. 9")
        missing = [PHYS_NAMES[p] for p in sorted(PHYS_NAMES) if p not in keys]
        if missing:
            o.append("#   no key for: " + ", ".join(missing))
        o.append("# %d combinations in %d groups." % (len(cs), (len(cs) + 9) // 10))
        records(o, name, "", cs, False)
    sys.stdout.write("\n".join(o) + "\n")

def write_gdefs(directory):
    import os
    os.makedirs(directory, exist_ok=True)
    for term in TERMS:
        with open(os.path.join(directory, term + ".gdef"), "wb") as f:
            f.write(gdef(term))

def physical_keys(term):
    keys, _ = physical(term)
    for p in sorted(PHYS_NAMES):
        sys.stdout.write("%s=%s\n" % (PHYS_NAMES[p], "".join("%02x" % b for b in keys.get(p, []))))

def keymap(term, user, given):
    keys, _ = physical(term)
    by_name = {n: p for p, n in PHYS_NAMES.items()}
    for g in given:
        name, _, value = g.partition("=")
        if name not in by_name:
            sys.exit("no physical key %s" % name)
        keys[by_name[name]] = list(bytes.fromhex(value))
    missing = [PHYS_NAMES[p] for p in sorted(PHYS_NAMES) if not keys.get(p)]
    if missing:
        sys.exit("%s: no key for %s (the utility asks for every key)" % (term, ", ".join(missing)))
    cs = sorted_combos(keys, term)
    o = ["file KEYMAP"]
    records(o, map_name(term), user, cs, True)
    sys.stdout.write("\n".join(o) + "\n")

def main():
    args = sys.argv[1:]
    if args == ["--tokens"]:
        tokens()
    elif len(args) == 2 and args[0] == "--gdef":
        write_gdefs(args[1])
    elif len(args) == 2 and args[0] == "--physical":
        physical_keys(args[1])
    elif len(args) >= 3 and args[0] == "--keymap":
        keymap(args[1], args[2], args[3:])
    elif not args:
        dfltmap()
    else:
        sys.exit(__doc__)

main()
