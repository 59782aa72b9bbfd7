#!/usr/bin/env python3
"""Writes the SVG drawings of the 167 button prompt pictures into svg/{family}/{key}.svg.

Each drawing is a 32 x 32 picture: Xbox-style and PlayStation-style pad buttons in each family's
usual colours and symbols, and keyboard keys and mouse buttons as one light key cap with a dark rim.
Every picture has a dark outline and a light face (or a light rim on a dark face), so it reads on dark
and light backgrounds alike. render.sh turns the drawings into the PNGs the launcher carries.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "DejaVu Sans"
COND = "DejaVu Sans Condensed"


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            + body + '</svg>\n')


def text(label, x, y, size, fill, family=FONT, weight="bold"):
    label = label.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    # Placed by its baseline (renderers differ on dominant-baseline): capitals of DejaVu stand 0.73 em
    # tall, so a baseline 0.36 em below y centres them on y.
    baseline = round(y + 0.36 * size, 2)
    return (f'<text x="{x}" y="{baseline}" font-family="{family}" font-weight="{weight}" font-size="{size}" '
            f'fill="{fill}" text-anchor="middle">{label}</text>\n')


# ------------------------------------------------------------------ shared pad shapes

def round_button(face, rim, label_svg):
    return (f'<circle cx="16" cy="16" r="14.5" fill="#0b0b0b"/>\n'
            f'<circle cx="16" cy="16" r="13" fill="{face}" stroke="{rim}" stroke-width="1.5"/>\n' + label_svg)


def pill(label, face="#2a2a2e", ink="#ffffff", size=11, rx=6, top=6, height=20, family=FONT):
    return (f'<rect x="1" y="{top - 1}" width="30" height="{height + 2}" rx="{rx + 1}" fill="#0b0b0b"/>\n'
            f'<rect x="2.25" y="{top + 0.25}" width="27.5" height="{height - 0.5}" rx="{rx}" fill="{face}" '
            f'stroke="#d8d8d8" stroke-width="1.2"/>\n' + text(label, 16, top + height / 2 + 0.5, size, ink, family))


def trigger(label, face="#2a2a2e", ink="#ffffff", size=11):
    # A trigger seen from the front: rounded top, flat bottom.
    shape = "M4,29 L4,12 Q4,3 16,3 Q28,3 28,12 L28,29 Z"
    return (f'<path d="{shape}" fill="#0b0b0b" stroke="#0b0b0b" stroke-width="2.5" stroke-linejoin="round"/>\n'
            f'<path d="{shape}" fill="{face}" stroke="#d8d8d8" stroke-width="1.2" stroke-linejoin="round"/>\n'
            + text(label, 16, 18, size, ink))


def stick(label, face="#2a2a2e", ink="#ffffff", size=10):
    return (f'<circle cx="16" cy="16" r="14.5" fill="#0b0b0b"/>\n'
            f'<circle cx="16" cy="16" r="13" fill="{face}" stroke="#d8d8d8" stroke-width="1.5"/>\n'
            f'<circle cx="16" cy="16" r="8.5" fill="none" stroke="#8a8a8a" stroke-width="1.2"/>\n'
            + text(label, 16, 16.5, size, ink))


def dpad(direction, style):
    """A cross (Xbox) or four separate arrow buttons (PlayStation) with one arm lit."""
    lit, dim = "#ffffff", "#55555c"
    out = ""
    if style == "xbox":
        cross = "M11,2 H21 V11 H30 V21 H21 V30 H11 V21 H2 V11 H11 Z"
        out += f'<path d="{cross}" fill="#2a2a2e" stroke="#0b0b0b" stroke-width="3" stroke-linejoin="round"/>\n'
        out += f'<path d="{cross}" fill="#2a2a2e" stroke="#d8d8d8" stroke-width="1.1" stroke-linejoin="round"/>\n'
        arms = {"Up": "M16,4 L20,10 H12 Z", "Down": "M16,28 L20,22 H12 Z",
                "Left": "M4,16 L10,12 V20 Z", "Right": "M28,16 L22,12 V20 Z"}
        for name, d in arms.items():
            out += f'<path d="{d}" fill="{lit if name == direction else dim}"/>\n'
        return out
    # PlayStation: four arrow-shaped buttons pointing outwards.
    arms = {"Up": "M12,3 H20 V10 L16,14 L12,10 Z", "Down": "M12,29 H20 V22 L16,18 L12,22 Z",
            "Left": "M3,12 V20 H10 L14,16 L10,12 Z", "Right": "M29,12 V20 H22 L18,16 L22,12 Z"}
    for name, d in arms.items():
        face = "#f2f2f2" if name == direction else "#3a3a40"
        out += f'<path d="{d}" fill="{face}" stroke="#0b0b0b" stroke-width="1.3" stroke-linejoin="round"/>\n'
    return out


# ------------------------------------------------------------------ Xbox

XBOX_FACE = {"South": ("A", "#3fae2a"), "East": ("B", "#e2302e"), "West": ("X", "#1f78d8"),
             "North": ("Y", "#f2b705")}


def xbox(key):
    if key in XBOX_FACE:
        letter, colour = XBOX_FACE[key]
        return round_button(colour, "#0b0b0b", text(letter, 16, 16.8, 18, "#ffffff"))
    if key == "LeftShoulder":
        return pill("LB")
    if key == "RightShoulder":
        return pill("RB")
    if key == "LeftTrigger":
        return trigger("LT")
    if key == "RightTrigger":
        return trigger("RT")
    if key == "LeftStick":
        return stick("LS")
    if key == "RightStick":
        return stick("RS")
    if key.startswith("Dpad"):
        return dpad(key[4:], "xbox")
    if key == "Back":  # the View button: two overlapping windows
        return round_button("#2a2a2e", "#d8d8d8",
                            '<rect x="12" y="9" width="11" height="8" rx="1" fill="none" stroke="#ffffff" stroke-width="1.6"/>\n'
                            '<rect x="9" y="14" width="11" height="8" rx="1" fill="#2a2a2e" stroke="#ffffff" stroke-width="1.6"/>\n')
    if key == "Start":  # the Menu button: three lines
        return round_button("#2a2a2e", "#d8d8d8",
                            '<path d="M10,11 H22 M10,16 H22 M10,21 H22" stroke="#ffffff" stroke-width="2" stroke-linecap="round"/>\n')
    if key == "Guide":  # the guide button: a white sphere crossed by two green arcs, on green
        return ('<circle cx="16" cy="16" r="15" fill="#0b0b0b"/>\n'
                '<circle cx="16" cy="16" r="13.5" fill="#107c10" stroke="#d8d8d8" stroke-width="1"/>\n'
                '<circle cx="16" cy="16" r="9" fill="#ffffff"/>\n'
                '<path d="M9.5,9.5 Q16,14 22.5,22.5 M22.5,9.5 Q16,14 9.5,22.5" fill="none" stroke="#107c10" stroke-width="2.6" stroke-linecap="round"/>\n')
    if key == "Misc1":  # the Share button: a pill with an arrow leaving a tray
        return (pill("", rx=8) +
                '<path d="M16,19 V10 M12.5,13 L16,9.5 L19.5,13 M11,17 V20 H21 V17" fill="none" stroke="#ffffff" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/>\n')
    if key == "Touchpad":
        return touchpad("#2a2a2e", "#8a8a8a")
    if key.startswith("Paddle"):
        return paddle(key[6:])
    raise KeyError(key)


def touchpad(face, line):
    return ('<rect x="1" y="6" width="30" height="20" rx="4" fill="#0b0b0b"/>\n'
            f'<rect x="2.25" y="7.25" width="27.5" height="17.5" rx="3" fill="{face}" stroke="#d8d8d8" stroke-width="1.2"/>\n'
            f'<path d="M16,9 V23" stroke="{line}" stroke-width="1"/>\n'
            '<circle cx="21" cy="16" r="2.6" fill="#ffffff"/>\n')


def paddle(number):
    # A back paddle: a tall rounded blade with its number.
    return ('<rect x="8" y="1" width="16" height="30" rx="7" fill="#0b0b0b"/>\n'
            '<rect x="9.2" y="2.2" width="13.6" height="27.6" rx="6" fill="#2a2a2e" stroke="#d8d8d8" stroke-width="1.2"/>\n'
            + text("P", 16, 10.5, 9, "#bbbbbb") + text(number, 16, 21, 12, "#ffffff"))


# ------------------------------------------------------------------ PlayStation

def ps_symbol(key):
    if key == "South":  # cross, blue
        return '<path d="M10.5,10.5 L21.5,21.5 M21.5,10.5 L10.5,21.5" stroke="#7fb2ff" stroke-width="2.6" stroke-linecap="round"/>\n'
    if key == "East":  # circle, red
        return '<circle cx="16" cy="16" r="6.5" fill="none" stroke="#ff5a5f" stroke-width="2.5"/>\n'
    if key == "West":  # square, pink
        return '<rect x="10" y="10" width="12" height="12" fill="none" stroke="#f58ad7" stroke-width="2.4"/>\n'
    # triangle, green
    return '<path d="M16,8.8 L23.2,21.6 H8.8 Z" fill="none" stroke="#3fe0b0" stroke-width="2.4" stroke-linejoin="round"/>\n'


def playstation(key):
    if key in ("South", "East", "West", "North"):
        return round_button("#1c1c22", "#d8d8d8", ps_symbol(key))
    labels = {"LeftShoulder": "L1", "RightShoulder": "R1"}
    if key in labels:
        return pill(labels[key], face="#1c1c22")
    if key == "LeftTrigger":
        return trigger("L2", face="#1c1c22")
    if key == "RightTrigger":
        return trigger("R2", face="#1c1c22")
    if key == "LeftStick":
        return stick("L3", face="#1c1c22")
    if key == "RightStick":
        return stick("R3", face="#1c1c22")
    if key.startswith("Dpad"):
        return dpad(key[4:], "playstation")
    if key == "Back":  # Create / Share: a small slanted pill with three strokes
        return (pill("", face="#1c1c22", rx=8, top=8, height=16) +
                '<path d="M11.5,19.5 L13.5,12.5 M15,19.5 L17,12.5 M18.5,19.5 L20.5,12.5" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round"/>\n')
    if key == "Start":  # Options: a small pill with three lines
        return (pill("", face="#1c1c22", rx=8, top=8, height=16) +
                '<path d="M11,12.5 H21 M11,16 H21 M11,19.5 H21" stroke="#ffffff" stroke-width="1.6" stroke-linecap="round"/>\n')
    if key == "Guide":  # the PS button
        return round_button("#1c1c22", "#d8d8d8", text("PS", 16, 16.5, 12, "#ffffff", family=FONT))
    if key == "Misc1":  # the mute button: a microphone on an orange-lit pill
        return (pill("", face="#1c1c22", rx=8, top=8, height=16) +
                '<rect x="14" y="10.5" width="4" height="7" rx="2" fill="#ff8a3d"/>\n'
                '<path d="M11.8,15.5 Q11.8,20.5 16,20.5 Q20.2,20.5 20.2,15.5 M16,20.5 V22" fill="none" stroke="#ff8a3d" stroke-width="1.4" stroke-linecap="round"/>\n')
    if key == "Touchpad":
        return touchpad("#1c1c22", "#6a6a74")
    if key.startswith("Paddle"):
        return paddle(key[6:]).replace("#2a2a2e", "#1c1c22")
    raise KeyError(key)


# ------------------------------------------------------------------ keyboard and mouse

SHIFT = "shift-arrow"  # drawn, since the font's arrow is too thin at this size

KEY_LABELS = {
    "Application": ("\u2630", None), "Backquote": ("`", "grave"), "Backslash": ("\\", None),
    "Backspace": ("\u2190", "Bksp"), "CapsLock": ("Caps", None), "Comma": (",", None), "Delete": ("Del", None),
    "Down": ("\u2193", None), "End": ("End", None), "Equals": ("=", None), "Home": ("Home", None),
    "Insert": ("Ins", None), "Keypad_Divide": ("/", "num"), "Keypad_Enter": ("\u21b5", "num"),
    "Keypad_Equals": ("=", "num"), "Keypad_Minus": ("\u2212", "num"), "Keypad_Multiply": ("*", "num"),
    "Keypad_Period": (".", "num"), "Keypad_Plus": ("+", "num"), "Left": ("\u2190", None),
    "LeftBracket": ("[", None), "Left_Alt": ("Alt", "left"), "Left_Ctrl": ("Ctrl", "left"),
    "Left_GUI": ("\u229e", "left"), "Left_Shift": (SHIFT, "left"), "Minus": ("\u2212", None),
    "Numlock": ("Num", "lock"), "PageDown": ("PgDn", None), "PageUp": ("PgUp", None), "Pause": ("Pause", None),
    "Period": (".", None), "PrintScreen": ("PrtSc", None), "Quote": ("'", "quote"), "Return": ("\u21b5", "Enter"),
    "Right": ("\u2192", None), "RightBracket": ("]", None), "Right_Alt": ("Alt", "right"),
    "Right_Ctrl": ("Ctrl", "right"), "Right_GUI": ("\u229e", "right"), "Right_Shift": (SHIFT, "right"),
    "ScrollLock": ("ScrLk", None), "Semicolon": (";", None), "Slash": ("/", None), "Space": ("Space", None),
    "Tab": ("Tab", None), "Up": ("\u2191", None),
}


def main_size(label):
    n = len(label)
    if n >= 4 and any(c in label for c in "mMwW"):
        return 8  # the widest letters need a size smaller to stay inside the cap
    return {1: 17, 2: 13, 3: 11, 4: 9}.get(n, 8)


def key_cap(label, sub=None):
    out = ('<rect x="1" y="1.5" width="30" height="29" rx="5" fill="#1a1a1a"/>\n'
           '<rect x="2.2" y="2.7" width="27.6" height="26.6" rx="4" fill="#9c9ca4"/>\n'
           '<rect x="3.6" y="3.6" width="24.8" height="21.6" rx="3" fill="#f4f4f6"/>\n')
    family = COND if len(label) >= 4 else FONT
    if label == SHIFT:
        out += ('<path d="M16,5.6 L22.2,11.6 H19 V15.6 H13 V11.6 H9.8 Z" fill="none" stroke="#111111" '
                'stroke-width="1.6" stroke-linejoin="round"/>\n')
        return out + text(sub, 16, 21, 6.8, "#3a3a44", COND)
    if sub is None:
        out += text(label, 16, 14.6, main_size(label), "#111111", family)
    else:
        size = min(main_size(label), 12.5)
        out += text(label, 16, 11.6, size, "#111111", family)
        out += text(sub, 16, 21, 6.8, "#3a3a44", COND)
    return out


def mouse(button):
    body = "M16,2.5 C24.5,2.5 26,8 26,15 V20 C26,26.5 22,29.5 16,29.5 C10,29.5 6,26.5 6,20 V15 C6,8 7.5,2.5 16,2.5 Z"
    lit = "#ff7a1a"
    out = (f'<path d="{body}" fill="#1a1a1a" stroke="#1a1a1a" stroke-width="2.4"/>\n'
           f'<path d="{body}" fill="#f4f4f6"/>\n')
    left = "M15.3,3.2 C9,3.4 6.8,7.5 6.8,14 H15.3 Z"
    right = "M16.7,3.2 C23,3.4 25.2,7.5 25.2,14 H16.7 Z"
    out += f'<path d="{left}" fill="{lit if button == "Left" else "#d6d6dc"}"/>\n'
    out += f'<path d="{right}" fill="{lit if button == "Right" else "#d6d6dc"}"/>\n'
    out += '<path d="M6.5,14.5 H25.5 M16,3 V14.5" stroke="#1a1a1a" stroke-width="1.1"/>\n'
    out += (f'<rect x="14.2" y="5.5" width="3.6" height="6.5" rx="1.8" '
            f'fill="{lit if button == "Middle" else "#6a6a74"}" stroke="#1a1a1a" stroke-width="0.9"/>\n')
    if button in ("X1", "X2"):
        # The side buttons on the thumb side: X2 (forward) above X1 (back), the pressed one lit and named.
        y = 16 if button == "X2" else 21.5
        out += f'<rect x="3.2" y="{y}" width="5" height="4.4" rx="1.2" fill="{lit}" stroke="#1a1a1a" stroke-width="1"/>\n'
        out += text(button, 18.5, 22.5, 9, "#111111", COND)
    return out


def keyboard(key):
    if key.startswith("Mouse_"):
        return mouse(key[6:])
    name = key[4:]
    if name in KEY_LABELS:
        label, sub = KEY_LABELS[name]
        return key_cap(label, sub)
    if name.startswith("Keypad_"):
        return key_cap(name[7:], "num")
    return key_cap(name)  # digits, letters, F1 to F24


# ------------------------------------------------------------------ the library

PAD_KEYS = ["Back", "DpadDown", "DpadLeft", "DpadRight", "DpadUp", "East", "Guide", "LeftShoulder", "LeftStick",
            "LeftTrigger", "Misc1", "North", "Paddle1", "Paddle2", "Paddle3", "Paddle4", "RightShoulder",
            "RightStick", "RightTrigger", "South", "Start", "Touchpad", "West"]


def keyboard_keys():
    names = [str(d) for d in range(10)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    names += [f"F{n}" for n in range(1, 25)]
    names += ["Application", "Backquote", "Backslash", "Backspace", "CapsLock", "Comma", "Delete", "Down", "End",
              "Equals", "Home", "Insert"]
    names += [f"Keypad_{d}" for d in range(10)]
    names += ["Keypad_Divide", "Keypad_Enter", "Keypad_Equals", "Keypad_Minus", "Keypad_Multiply", "Keypad_Period",
              "Keypad_Plus", "Left", "LeftBracket", "Left_Alt", "Left_Ctrl", "Left_GUI", "Left_Shift", "Minus",
              "Numlock", "PageDown", "PageUp", "Pause", "Period", "PrintScreen", "Quote", "Return", "Right",
              "RightBracket", "Right_Alt", "Right_Ctrl", "Right_GUI", "Right_Shift", "ScrollLock", "Semicolon",
              "Slash", "Space", "Tab", "Up"]
    return ["Key_" + n for n in names] + ["Mouse_" + b for b in ("Left", "Middle", "Right", "X1", "X2")]


def library():
    for key in PAD_KEYS:
        yield "xbox", key, xbox(key)
    for key in PAD_KEYS:
        yield "playstation", key, playstation(key)
    for key in keyboard_keys():
        yield "kbm", key, keyboard(key)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "svg")
    count = 0
    for family, key, body in library():
        os.makedirs(os.path.join(out, family), exist_ok=True)
        with open(os.path.join(out, family, key + ".svg"), "w", encoding="utf-8", newline="\n") as f:
            f.write(svg(body))
        count += 1
    print(f"wrote {count} drawings to {out}")


if __name__ == "__main__":
    main()
