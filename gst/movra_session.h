/* One opened Movra video as the demuxer plays it: the whole file in an
 * anonymous memory file, the decoder's state, the picture in palette
 * indices and the sound each played track has produced. Every call into
 * the decoding library goes through here, under one process-wide lock,
 * because the library's work buffers are shared by all open files. */
#ifndef MOVRA_GST_SESSION_H
#define MOVRA_GST_SESSION_H

#include <glib.h>

#include "movra/movra.h"

G_BEGIN_DECLS

/* The decoder's positions are 32-bit: larger data is refused. */
#define MOVRA_SESSION_MAX_BYTES G_GUINT64_CONSTANT(0xFFFFFFFF)

/* Data of a file as it arrives, kept in an anonymous memory file so that
 * the decoder reads exactly these bytes and nothing past them. */
typedef struct {
  int fd;
  guint64 size;
} MovraData;

gboolean movra_data_init (MovraData * data, GError ** error);
gboolean movra_data_append (MovraData * data, const guint8 * bytes, gsize size,
    GError ** error);
void movra_data_clear (MovraData * data);
/* Starts with the magic "MVR2". */
gboolean movra_data_is_movra (const MovraData * data);

typedef struct {
  guint track;                  /* 0 to 6 */
  guint rate;
  guint channels;
  guint bytes_per_frame;        /* one sample of every channel */
  gboolean sixteen_bit;
  gboolean compressed;
  guint64 start_byte;           /* stream position of the next sound taken */
  guint64 end_byte;             /* sound past the last picture is not given */
} MovraSessionTrack;

typedef struct {
  Movra *movra;
  guint8 *picture;              /* width x height palette indices, top-down */
  guint width;
  guint height;                 /* as shown (doubled in a height mode) */
  guint32 frame_count;
  guint32 period;               /* hundredths of a millisecond; 0: untimed */
  guint32 frame;                /* the frame the next decode gives */
  guint n_tracks;
  MovraSessionTrack tracks[MOVRA_MAX_TRACKS];
  gboolean sound_captured;      /* false when another driver holds the table */
} MovraSession;

/* The fallback for untimed files (period 0): 15 frames a second. */
#define MOVRA_SESSION_UNTIMED_PERIOD 6666u

/* The reason for a refusal is given in the words of the project's tools. */
MovraSession *movra_session_open (const MovraData * data, GError ** error);
void movra_session_free (MovraSession * session);

/* Decodes the current frame; afterwards picture, palette and the tracks'
 * sound belong to that frame. False (with error) when its record could not
 * be read. */
gboolean movra_session_decode (MovraSession * session, GError ** error);
/* Moves to the next frame; false after the last one. */
gboolean movra_session_advance (MovraSession * session);
/* Makes frame the next one decoded, sound included. */
gboolean movra_session_seek (MovraSession * session, guint32 frame);

/* Takes the sound the last decode put in track index i (not the track
 * number); returns the bytes written into out (at most max). Sound past
 * the last picture's end is dropped. */
gsize movra_session_take_sound (MovraSession * session, guint i, guint8 * out,
    gsize max);
/* Room a buffer needs for one take. */
gsize movra_session_sound_room (const MovraSession * session, guint i);

/* The time in nanoseconds of frame n and of stream byte b of track i. */
guint64 movra_session_frame_time (const MovraSession * session, guint64 n);
guint64 movra_session_sound_time (const MovraSession * session, guint i,
    guint64 byte);
/* The frame shown at time t (nanoseconds), clamped to the last frame. */
guint32 movra_session_frame_at (const MovraSession * session, guint64 t);

/* Writes the picture in colours: each pixel's red, green and blue at the
 * given byte offsets of its pixel_size bytes (the others set to 0xFF). */
void movra_session_paint (const MovraSession * session, guint8 * out,
    gsize stride, guint pixel_size, guint r, guint g, guint b);

/* The period of a header's frame period field, as the decoder converts it. */
guint32 movra_period_of_field (gint32 field);

G_END_DECLS

#endif
