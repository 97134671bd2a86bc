#!/usr/bin/env python3
"""Sums up a run of arp-automation.lua: the MIDI logger's events and Ardour's complaints."""
import collections
import sys


def main(stdout_path, stderr_path):
    events = []
    with open(stdout_path, errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 7 and parts[0] == "MIDIOUT":
                cycle, _, frame, status, note, velocity = (int(p) for p in parts[1:])
                events.append((cycle, frame, status & 0xF0, note, velocity))
    with open(stderr_path, errors="replace") as f:
        log = f.read().splitlines()

    too_late = [l for l in log if "too late" in l]
    last_frame = sum(1 for e in events if e[1] == 1023)
    out_of_order = 0
    by_cycle = collections.defaultdict(list)
    for e in events:
        by_cycle[e[0]].append(e[1])
    for frames in by_cycle.values():
        out_of_order += sum(1 for a, b in zip(frames, frames[1:]) if b < a)

    # Note pairing on the plug-in's output, and note-off velocities.
    sounding = [False] * 128
    extra_offs = second_ons = 0
    off_velocities = collections.Counter()
    for cycle, frame, status, note, velocity in events:
        on = status == 0x90 and velocity > 0
        off = status == 0x80 or (status == 0x90 and velocity == 0)
        if on:
            second_ons += sounding[note]
            sounding[note] = True
        elif off:
            off_velocities[velocity] += 1
            extra_offs += not sounding[note]
            sounding[note] = False

    # A note released twice in one cycle with no note-on between (at a stop: Ardour resolves the
    # notes it saw leave the plug-in with velocity 64, next to the plug-in's own note-off).
    doubled = []
    last_off = {}
    for cycle, frame, status, note, velocity in events:
        off = status == 0x80 or (status == 0x90 and velocity == 0)
        if off and last_off.get(note) == cycle:
            doubled.append((cycle, note))
        last_off[note] = cycle if off else None

    print(f"events after the plug-in: {len(events)} in {len(by_cycle)} cycles")
    print(f"  at frame 1023: {last_frame}; out of time order inside a cycle: {out_of_order}")
    print(f"  note-offs without a sounding note: {extra_offs}; note-ons of a sounding note: {second_ons}")
    print(f"  note-off velocities: {dict(off_velocities)}; left sounding: {sum(sounding)}")
    print(f"  notes released twice in one cycle, no note-on between: {len(doubled)}")
    for cycle, note in doubled[:5]:
        print("    cycle", cycle, "note", note, [e[1:] for e in events if e[0] == cycle and e[3] == note])
    print(f"Ardour log 'it's too late for this event': {len(too_late)}")
    for l in too_late[:5]:
        print("  " + l)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
