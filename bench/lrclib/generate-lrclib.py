#!/usr/bin/env python3
"""Writes a made-up lyrics database of the LRCLIB kind: the published
schema (tracks and lyrics with their extra columns and indexes), N tracks
of invented songs with 40 synced lines each, like the real one in shape:
most tracks synced, some with plain lyrics only, some instrumental, some
songs in several versions (other album, other length), names in several
scripts, and older lyrics rows that are no longer current.

  generate-lrclib.py FILE N [--seed S]

The same N and seed give the same file. Writes FILE.part and renames it
when done, so a file at FILE is always whole."""

import argparse
import os
import random
import sqlite3
import sys
import time

SCHEMA = """
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, name_lower TEXT,
  artist_name TEXT, artist_name_lower TEXT, album_name TEXT, album_name_lower TEXT,
  duration FLOAT, last_lyrics_id INTEGER, created_at DATETIME, updated_at DATETIME,
  FOREIGN KEY (last_lyrics_id) REFERENCES lyrics (id));
CREATE TABLE lyrics (
  id INTEGER PRIMARY KEY AUTOINCREMENT, plain_lyrics TEXT, synced_lyrics TEXT,
  track_id INTEGER, has_plain_lyrics BOOLEAN, has_synced_lyrics BOOLEAN,
  instrumental BOOLEAN, source TEXT, created_at DATETIME, updated_at DATETIME,
  FOREIGN KEY (track_id) REFERENCES tracks (id));
CREATE TABLE missing_tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, name_lower TEXT, artist_name TEXT,
  artist_name_lower TEXT, album_name TEXT, album_name_lower TEXT, duration FLOAT,
  created_at DATETIME, updated_at DATETIME);
"""

INDEXES = """
CREATE INDEX idx_tracks_name_lower ON tracks (name_lower);
CREATE INDEX idx_tracks_artist_name_lower ON tracks (artist_name_lower);
CREATE INDEX idx_tracks_album_name_lower ON tracks (album_name_lower);
CREATE INDEX idx_tracks_duration ON tracks (duration);
CREATE INDEX idx_lyrics_track_id ON lyrics (track_id);
"""

WORDS = (
    "harbour light lantern water glass tide shore night ferry kettle song rooms last train "
    "home signal box quiet engine paper river stone window morning rain salt wind road "
    "winter summer bright dark slow fast open closed little silver golden hollow echo "
    "paper heart mountain valley city street bridge tower garden field fire smoke ash "
    "cloud star moon sun early late again never always somewhere nowhere mirror shadow"
).split()
SCRIPTS = [
    "звезда снег город река ночь утро ветер дом".split(),
    "海 星 夜 雨 風 道 空 光 花 夢".split(),
    "ψυχή θάλασσα φως νύχτα δρόμος αστέρι".split(),
    "café noël über straße çà été forêt rêve".split(),
]


def phrase(rng, n):
    if rng.random() < 0.08:
        words = rng.choice(SCRIPTS)
    else:
        words = WORDS
    return " ".join(rng.choice(words) for _ in range(n))


def lrc(lines, start_ms, gap_ms):
    out = []
    t = start_ms
    for line in lines:
        out.append("[%02d:%02d.%02d]%s" % (t // 60000, t // 1000 % 60, t // 10 % 100, line))
        t += gap_ms
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("n", type=int)
    ap.add_argument("--seed", type=int, default=20)
    args = ap.parse_args()

    part = args.file + ".part"
    for p in (part, part + "-journal"):
        if os.path.exists(p):
            os.remove(p)
    rng = random.Random(args.seed)
    db = sqlite3.connect(part)
    db.executescript("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;" + SCHEMA)

    artists = [phrase(rng, rng.randint(1, 3)).title() for _ in range(max(10, args.n // 20))]
    started = time.monotonic()
    last_note = started
    lyrics_id = 0
    tracks, lyrics = [], []
    track_id = 0
    while track_id < args.n:
        artist = rng.choice(artists)
        title = phrase(rng, rng.randint(1, 4)).title()
        album = phrase(rng, rng.randint(1, 3)).title() if rng.random() < 0.9 else None
        duration = round(rng.uniform(120, 400), 1)
        # One song in one to three versions: album, live or radio edit.
        versions = 1 if rng.random() < 0.9 else rng.randint(2, 3)
        for v in range(versions):
            if track_id >= args.n:
                break
            track_id += 1
            v_album = album if v == 0 else (album or "Singles") + (" (Live)" if v == 1 else " (Radio Edit)")
            v_duration = duration if v == 0 else round(duration + rng.uniform(-60, 60), 1)
            kind = rng.random()
            lines = [phrase(rng, rng.randint(3, 7)) for _ in range(40)]
            plain = "\n".join(lines)
            if kind < 0.04:
                plain_text, synced_text, instrumental = None, None, 1
            elif kind < 0.14:
                plain_text, synced_text, instrumental = plain, None, 0
            else:
                gap = int(v_duration * 1000 / 44)
                plain_text, synced_text, instrumental = plain, lrc(lines, 4000, gap), 0
            # Now and then an older version of the lyrics, no longer current.
            if rng.random() < 0.05:
                lyrics_id += 1
                lyrics.append((lyrics_id, plain, None, track_id, 1, 0, 0, "lrclib"))
            lyrics_id += 1
            lyrics.append((lyrics_id, plain_text, synced_text, track_id,
                           int(plain_text is not None), int(synced_text is not None),
                           instrumental, "lrclib"))
            tracks.append((track_id, title, title.lower(), artist, artist.lower(), v_album,
                           v_album.lower() if v_album else None, v_duration, lyrics_id))
        if len(tracks) >= 20000:
            flush(db, tracks, lyrics)
            now = time.monotonic()
            if now - last_note >= 5:
                print("generate-lrclib: %d of %d tracks" % (track_id, args.n), file=sys.stderr,
                      flush=True)
                last_note = now
    flush(db, tracks, lyrics)
    db.executescript(INDEXES)
    db.commit()
    db.close()
    os.replace(part, args.file)
    print("generate-lrclib: %d tracks in %.0f s, %.0f MB" %
          (args.n, time.monotonic() - started, os.path.getsize(args.file) / 1e6), file=sys.stderr)


def flush(db, tracks, lyrics):
    db.executemany(
        "INSERT INTO tracks (id, name, name_lower, artist_name, artist_name_lower, album_name,"
        " album_name_lower, duration, last_lyrics_id, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '2024-01-01', '2024-01-01')", tracks)
    db.executemany(
        "INSERT INTO lyrics (id, plain_lyrics, synced_lyrics, track_id, has_plain_lyrics,"
        " has_synced_lyrics, instrumental, source, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, '2024-01-01', '2024-01-01')", lyrics)
    db.commit()
    tracks.clear()
    lyrics.clear()


if __name__ == "__main__":
    main()
