#!/usr/bin/env python3
"""kestrila-cli --json as a script reads it: every line of recorders, media, image-info and
audio-info is one JSON object that the documented schema accepts, with the facts a script needs.

usage: json_output_check.py KESTRILA_CLI SCHEMA
The validator below covers what the schema uses: $ref, oneOf, const, type, required, properties,
additionalProperties false and items."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import wave

TYPES = {"object": dict, "string": str, "array": list, "boolean": bool}


def resolve(ref, root):
    node = root
    for part in ref.lstrip("#/").split("/"):
        node = node[part]
    return node


def check(value, schema, root, where="$"):
    """The list of ways value breaks schema."""
    if "$ref" in schema:
        return check(value, resolve(schema["$ref"], root), root, where)
    if "oneOf" in schema:
        matches = [s for s in schema["oneOf"] if not check(value, s, root, where)]
        return [] if len(matches) == 1 else [f"{where}: matches {len(matches)} of the kinds, not one"]
    found = []
    if "const" in schema and value != schema["const"]:
        found.append(f"{where}: {value!r} is not {schema['const']!r}")
    kind = schema.get("type")
    if kind == "integer":
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif kind == "number":
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif kind:
        ok = isinstance(value, TYPES[kind])
    else:
        ok = True
    if not ok:
        return found + [f"{where}: {value!r} is not of type {kind}"]
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        found += [f"{where}: lacks {key}" for key in schema.get("required", []) if key not in value]
        if schema.get("additionalProperties") is False:
            found += [f"{where}: unknown member {key}" for key in value if key not in properties]
        for key, member in value.items():
            if key in properties:
                found += check(member, properties[key], root, f"{where}.{key}")
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            found += check(item, schema["items"], root, f"{where}[{i}]")
    return found


def run(cli, *args, exit_code=0):
    env = dict(os.environ, KESTRILA_VIRTUAL_TIME="1")
    done = subprocess.run([cli, *args], capture_output=True, text=True, env=env)
    if done.returncode != exit_code:
        sys.exit(f"kestrila-cli {' '.join(args)} exited {done.returncode}, not {exit_code}: {done.stderr}")
    return done


def objects(schema, cli, *args, stream="stdout", exit_code=0):
    """The objects the command prints on stream, each line checked against the schema."""
    result = []
    for line in getattr(run(cli, *args, exit_code=exit_code), stream).splitlines():
        value = json.loads(line)  # one whole object per line
        problems = check(value, schema, schema)
        if problems:
            sys.exit(f"kestrila-cli {' '.join(args)}: {line}\n  " + "\n  ".join(problems))
        result.append(value)
    return result


def tagged_wav(path, seconds, tags):
    """A CD-audio WAV file of silence whose LIST INFO chunk holds tags (INFO id: text)."""
    info = b"INFO"
    for key, text in tags.items():
        value = text.encode() + b"\0"
        info += key.encode() + len(value).to_bytes(4, "little") + value + b"\0" * (len(value) % 2)
    chunks = (b"fmt " + (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
              (44100).to_bytes(4, "little") + (44100 * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") +
              (16).to_bytes(2, "little"))
    chunks += b"LIST" + len(info).to_bytes(4, "little") + info
    samples = bytes(4 * 44100 * seconds)
    chunks += b"data" + len(samples).to_bytes(4, "little") + samples
    with open(path, "wb") as f:
        f.write(b"RIFF" + (4 + len(chunks)).to_bytes(4, "little") + b"WAVE" + chunks)


def main():
    cli, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    failures = []

    def expect(condition, text):
        if not condition:
            failures.append(text)

    with tempfile.TemporaryDirectory() as tmp:
        cd, dvd = f"cd-r:{tmp}/cd", f"dvd+r-dl,empty:{tmp}/dvd"
        recorders = objects(schema, cli, "recorders", "--json", "--virtual-recorder", cd, "--virtual-recorder", dvd)
        expect([r["number"] for r in recorders] == [1, 2], f"recorders numbered {recorders}")
        expect(recorders[1]["product"] == "Virtual DVD+R DL" and recorders[1]["volume"] == "virtual1", f"{recorders[1]}")

        [blank] = objects(schema, cli, "media", "--json", "--virtual-recorder", cd)
        expect(blank["present"] and blank["blank"] and not blank["closed"], f"a blank CD-R: {blank}")
        expect(blank["free_bytes"] == 359849 * 2048 and blank["write_speeds"][0] == 48.0, f"CD-R space and speed: {blank}")
        # Formatted random-writable media have no sessions: "formatted" in the text and the JSON alike,
        # never closed; after files are burnt, the free space is what the file system leaves.
        for kind in ("dvd+rw", "dvd-ram", "bd-re", "dvd-rw"):
            rw = f"{kind}:{tmp}/{kind}"
            run(cli, "format", "--virtual-recorder", rw)
            if kind == "dvd+rw":
                os.makedirs(f"{tmp}/files")
                with open(f"{tmp}/files/one.bin", "wb") as f:
                    f.write(bytes(1 << 20))
                run(cli, "burn-files", "--no-eject", "--virtual-recorder", rw, f"{tmp}/files")
            [formatted] = objects(schema, cli, "media", "--json", "--virtual-recorder", rw)
            line = run(cli, "media", "--virtual-recorder", rw).stdout.splitlines()[1]
            expect(formatted.get("formatted") and not formatted["closed"] and not formatted["appendable"] and
                   not formatted["blank"] and "  -  formatted, rewritable  -  " in line, f"{kind}: {line} {formatted}")
            total, free = formatted["total_bytes"], formatted["free_bytes"]
            expect(line.endswith(f"free: {free / 2**30:.2f} GB"), f"{kind}: the text's free space: {line} {formatted}")
            if kind == "dvd+rw":
                with open(f"{tmp}/{kind}/disc-0001.iso", "rb") as f:
                    f.seek(16 * 2048 + 80)
                    volume = int.from_bytes(f.read(4), "little")  # the ISO 9660 volume's sectors
                expect(free == total - (volume + 31) // 32 * 32 * 2048, f"free after the file system: {formatted}")
            else:
                expect(free == total, f"{kind}: an empty formatted disc is all free: {formatted}")

        [empty] = objects(schema, cli, "media", "--json", "--virtual-recorder", dvd)
        expect(empty == {"type": "media", "recorder": recorders[1]["name"].replace("virtual1", "virtual0"),
                         "present": False}, f"an empty tray: {empty}")

        with open(f"{tmp}/data.bin", "wb") as f:
            f.write(bytes(2048 * 300))
        with open(f"{tmp}/disc.cue", "w") as f:
            f.write('CATALOG 0123456789012\nFILE "data.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                    'FILE "tone.wav" WAVE\n  TRACK 02 AUDIO\n    ISRC USABC1234567\n    INDEX 01 00:00:00\n')
        with wave.open(f"{tmp}/tone.wav", "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(bytes(4 * 44100 * 5))
        [image] = objects(schema, cli, "image-info", "--json", f"{tmp}/disc.cue")
        expect(image["format"] == "CUE" and image["catalog"] == "0123456789012", f"the cue sheet: {image}")
        expect([(t["number"], t["mode"], t["sectors"], t["isrc"]) for t in image["tracks"]] ==
               [(1, "Mode 1", 300, ""), (2, "Audio", 375, "USABC1234567")], f"its tracks: {image['tracks']}")

        [audio] = objects(schema, cli, "audio-info", "--json", f"{tmp}/tone.wav")
        expect(audio["sample_rate"] == 44100 and audio["bit_perfect"] and audio["cd_frames"] == 220500 and
               audio["sectors"] == 375 and abs(audio["duration_s"] - 5.0) < 0.01, f"the WAV file: {audio}")

        expect(audio["tags"] == {} and "cd_text" not in image, f"no tags, no CD-TEXT: {audio} {image}")
        tagged_wav(f"{tmp}/one.wav", 4, {"INAM": "Morning", "IART": "Ana Ruiz", "IPRD": "Días", "IGNR": "Jazz"})
        tagged_wav(f"{tmp}/two.wav", 4, {"INAM": "Evening", "IART": "Ana Ruiz"})
        [one] = objects(schema, cli, "audio-info", "--json", f"{tmp}/one.wav")
        expect(one["tags"] == {"title": "Morning", "performer": "Ana Ruiz", "album": "Días", "genre": "Jazz"},
               f"the WAV file's tags: {one}")

        # CD-TEXT: of a cue sheet, and of a disc burnt from tagged files as the drive and the disc's image give it.
        with open(f"{tmp}/text.cue", "w") as f:
            f.write('TITLE "Días"\nPERFORMER "The Quartet"\nFILE "tone.wav" WAVE\n  TRACK 01 AUDIO\n'
                    '    TITLE "Morning"\n    SONGWRITER "Lee"\n    INDEX 01 00:00:00\n'
                    '  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    TITLE "Night"\n'
                    '    ISRC USABC1234568\n    INDEX 01 00:04:00\n')
        [text] = objects(schema, cli, "image-info", "--json", f"{tmp}/text.cue")
        expect(text.get("cd_text") == {"album": {"title": "Días", "performer": "The Quartet"},
                                       "tracks": [{"number": 1, "title": "Morning", "songwriter": "Lee"},
                                                  {"number": 3, "title": "Night", "isrc": "USABC1234568"}]},
               f"the cue sheet's CD-TEXT: {text}")
        burnt = f"cd-r:{tmp}/tagged"
        objects(schema, cli, "audio-cd", "--json", "--no-eject", "--virtual-recorder", burnt, f"{tmp}/one.wav",
                f"{tmp}/two.wav")
        disc_text = {"album": {"title": "Días", "performer": "Ana Ruiz"},
                     "tracks": [{"number": 1, "title": "Morning", "performer": "Ana Ruiz"},
                                {"number": 2, "title": "Evening", "performer": "Ana Ruiz"}]}
        [disc] = objects(schema, cli, "media", "--json", "--virtual-recorder", burnt)
        expect(disc.get("cd_text") == disc_text, f"the burnt disc's CD-TEXT: {disc}")
        [stored] = objects(schema, cli, "image-info", "--json", f"{tmp}/tagged/disc-0001.cue")
        expect(stored.get("cd_text") == disc_text, f"the CD-TEXT of the disc's image: {stored}")
        expect("cd_text" not in blank, f"a blank CD-R has no CD-TEXT: {blank}")

        # Failures: nothing on standard output, the reason as a log object on standard error.
        for command in ("image-info", "audio-info"):
            missing = f"{tmp}/missing.{'iso' if command == 'image-info' else 'wav'}"
            args = (command, "--json", missing)
            out = objects(schema, cli, *args, exit_code=1)
            err = objects(schema, cli, *args, stream="stderr", exit_code=1)
            expect(out == [] and len(err) == 1 and err[0]["type"] == "log" and err[0]["level"] == "error" and
                   missing in err[0]["text"], f"{command} of a missing file: {out} {err}")

        # A job: log lines and progress on standard error, the result object on standard output.
        job = ("burn-image", "--json", "--verify", "--virtual-recorder", f"dvd+r:{tmp}/burn", f"{tmp}/data.bin")
        [result] = objects(schema, cli, *job)
        expect(result["result"] == "done" and result["exit_code"] == 0 and result["verify"] == "ok" and
               result["bytes"] == 2048 * 300, f"the burn's result: {result}")
        data_sha256 = hashlib.sha256(bytes(2048 * 300)).hexdigest()
        expect(result.get("checksum_algorithm") == "sha256" and result.get("checksum") == data_sha256,
               f"the verified disc's checksum: {result}")
        [data] = objects(schema, cli, "image-info", "--json", "--checksum", "sha256", f"{tmp}/data.bin")
        expect(data["checksum"] == data_sha256 and data["bytes"] == 2048 * 300 and data["label"] == "",
               f"a data image's checksum: {data}")
        events = objects(schema, cli, *job, "--new-disc", stream="stderr")  # the ejected disc is still in
        expect(any(e["type"] == "progress" and e["phase"] == "Writing" and e.get("bytes") == 2048 * 300 for e in events),
               "no progress event of the whole write")
        expect({"type": "log", "level": "info", "text": "Verify OK: the disc matches the source exactly."} in events,
               "no log event of the verification")

        # A burn onto two recorders at once: each one's outcome in the result, its name on its progress.
        def two(folder):
            return ("burn-image", "--json", "--verify", "--virtual-recorder", f"dvd+r:{tmp}/{folder}a",
                    "--virtual-recorder", f"dvd-r:{tmp}/{folder}b", "--recorder", "1", "--recorder", "2",
                    f"{tmp}/data.bin")
        [both] = objects(schema, cli, *two("once"))
        outcomes = [(r["result"], r["exit_code"], r.get("bytes")) for r in both.get("recorders", [])]
        expect(both["result"] == "done" and both["verify"] == "ok" and outcomes == [("done", 0, 2048 * 300)] * 2,
               f"the result of a burn onto two recorders: {both}")
        events = objects(schema, cli, *two("twice"), stream="stderr")
        names = {e.get("recorder") for e in events if e["type"] == "progress"}
        expect(len(names) == 2 and None not in names, f"the recorders named by the progress events: {names}")

        # burn-files --verify: the writer's verification hands on the checksum of what it read back.
        os.makedirs(f"{tmp}/verified")
        with open(f"{tmp}/verified/a.bin", "wb") as f:
            f.write(bytes(range(256)) * 800)
        [files] = objects(schema, cli, "burn-files", "--json", "--verify", "--virtual-recorder", f"dvd+r:{tmp}/verified-dvd",
                          f"{tmp}/verified")
        with open(f"{tmp}/verified-dvd/disc-0001.iso", "rb") as f:
            disc_sha256 = hashlib.sha256(f.read(files["bytes"])).hexdigest()
        expect(files["verify"] == "ok" and files.get("checksum") == disc_sha256, f"burn-files --verify: {files}")
        # A CD image with audio is not verified: the result says so, never "ok".
        with wave.open(f"{tmp}/tone.wav", "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(bytes(4 * 44100))
        with open(f"{tmp}/tone.cue", "w") as f:
            f.write('FILE "tone.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        [audio_burn] = objects(schema, cli, "burn-image", "--json", "--verify", "--virtual-recorder", f"cd-r:{tmp}/audio-cd",
                               f"{tmp}/tone.cue")
        expect(audio_burn["result"] == "done" and audio_burn["verify"] == "not run", f"an unverified burn: {audio_burn}")

        # The validator itself refuses what breaks the schema.
        expect(check({"type": "audio"}, schema, schema), "an object without its members passes")
        expect(check(dict(audio, extra=1), schema, schema), "an unknown member passes")
        expect(check(dict(audio, channels="2"), schema, schema), "a string for an integer passes")

    if failures:
        sys.exit("\n".join(failures))
    print("kestrila-cli --json: recorders, media, image-info, audio-info (tags, CD-TEXT, failures) and a burn's "
          "events and result match docs/cli-json.schema.json")


if __name__ == "__main__":
    main()
