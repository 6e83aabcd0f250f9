/* The decoding side of the demuxer, on the library's public interface. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "movra_session.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>


/* Keeps the bytes of a video in a memory file, has the library decode from it into a palette-index
   picture, and copies the sound out of the library's track rings. Data is appended first, then
   opened; after that the order is decode, take sound and paint, then advance or seek. The sound
   driver here plays nothing: it only reports how many bytes have been taken from a track, so
   taking sound is what moves its played count. Library calls run under library_lock, which is not
   recursive, so no function may call another that locks while holding it. */
static GMutex library_lock;

G_DEFINE_QUARK (movra-session-error-quark, movra_session_error);
#define MOVRA_ERROR (movra_session_error_quark ())

/* ---- The data -------------------------------------------------------- */

gboolean
movra_data_init (MovraData * data, GError ** error)
{
  data->size = 0;
  data->fd = memfd_create ("movra-data", MFD_CLOEXEC);
  if (data->fd < 0) {
    g_set_error (error, MOVRA_ERROR, 0,
        "cannot make a memory file for the data: %s", g_strerror (errno));
    return FALSE;
  }
  return TRUE;
}

gboolean
movra_data_append (MovraData * data, const guint8 * bytes, gsize size,
    GError ** error)
{
  /* Subtracting from the limit instead of adding to data->size keeps a huge size from wrapping
     round. Data of exactly the limit still fits. */
  if (size > MOVRA_SESSION_MAX_BYTES - data->size) {
    g_set_error (error, MOVRA_ERROR, 0,
        "too large: Movra files are at most %" G_GUINT64_FORMAT " bytes",
        MOVRA_SESSION_MAX_BYTES);
    return FALSE;
  }
  while (size > 0) {
    /* pwrite takes its offset from data->size and may write less than asked, so the loop goes on
       with the rest. After a failure, size still counts the bytes that did get in. */
    ssize_t n = pwrite (data->fd, bytes, size, (off_t) data->size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      g_set_error (error, MOVRA_ERROR, 0,
          "cannot keep the data in memory: %s", g_strerror (errno));
      return FALSE;
    }
    bytes += n;
    size -= (gsize) n;
    data->size += (guint64) n;
  }
  return TRUE;
}

/* The decoder may read from this descriptor as long as a session is open, so free the session
   first. Setting fd to -1 makes a second clear harmless. */
void
movra_data_clear (MovraData * data)
{
  if (data->fd >= 0)
    close (data->fd);
  data->fd = -1;
  data->size = 0;
}

/* ---- A sound driver that hands the sound to the demuxer ---------------- */

/* The played-byte count lives in the driver's own area of the track. */
static void
capture_service (void)
{
}

static uint32_t
capture_open (MovraTrack * track, uint32_t flags)
{
  (void) flags;
  /* The count must start at zero here, since capture_played reports bytes since the track opened
     or was reset. */
  track->driverArea1[0] = 0;
  return 1;
}

static void
capture_close (MovraTrack * track)
{
  (void) track;
}

static uint32_t
capture_played (MovraTrack * track)
{
  return (uint32_t) track->driverArea1[0];
}

static void
capture_reset (MovraTrack * track)
{
  track->driverArea1[0] = 0;
}

/* Nothing needs pausing: bytes leave the ring only when movra_session_take_sound copies them. */
static void
capture_suspend (MovraTrack * track)
{
  (void) track;
}

static uint32_t
capture_resume (MovraTrack * track)
{
  (void) track;
  return 1;
}

static uint32_t
capture_volume (MovraTrack * track, uint32_t volume, uint32_t pan)
{
  (void) track;
  (void) volume;
  (void) pan;
  return 0;
}

/* The library refuses a table with an empty slot, so even the callbacks that do nothing must be
   present. */
static const SoundDriver capture_driver = {
  capture_service, capture_open, capture_close, capture_played,
  capture_reset, capture_suspend, capture_resume, capture_volume
};

static gboolean
capture_installed (void)
{
  /* The install has no effect when the table is already filled, by an earlier session or by
     another driver. The result is therefore judged by whose open function is in the table, not by
     the return value. */
  MovraInstallSoundDriver (&capture_driver);
  return MovraSoundDriverTable ()->SoundOpenTrack == capture_open;
}

/* ---- Times ------------------------------------------------------------ */

guint32
movra_period_of_field (gint32 field)
{
  /* Widening before the negation keeps the most negative value from overflowing. A field of 40
     (milliseconds) gives 4000, and -6667 gives 6667 as it is. */
  if (field < 0)
    return (guint32) (-(gint64) field);
  return (guint32) field * 100u;
}

static guint32
timed_period (const MovraSession * s)
{
  return s->period != 0 ? s->period : MOVRA_SESSION_UNTIMED_PERIOD;
}

guint64
movra_session_frame_time (const MovraSession * s, guint64 n)
{
  /* A period unit is 10 microseconds. */
  return n * timed_period (s) * G_GUINT64_CONSTANT (10000);
}

guint32
movra_session_frame_at (const MovraSession * s, guint64 t)
{
  guint64 n = t / (timed_period (s) * G_GUINT64_CONSTANT (10000));
  return n >= s->frame_count ? s->frame_count - 1 : (guint32) n;
}

static guint
bytes_per_second (const MovraSessionTrack * t)
{
  return t->rate * t->bytes_per_frame;
}

guint64
movra_session_sound_time (const MovraSession * s, guint i, guint64 byte)
{
  const MovraSessionTrack *t = &s->tracks[i];
  /* The product needs 128 bits: byte times a billion passes 64 bits from about 18.4 GB on, and
     end_byte can be as large as G_MAXUINT64. */
  return (guint64) (((unsigned __int128) byte * G_GUINT64_CONSTANT (1000000000))
      / bytes_per_second (t));
}

/* The stream byte that plays at frame n's time, on a sample boundary. */
static guint64
sound_byte_at_frame (const MovraSession * s, const MovraSessionTrack * t,
    guint64 n)
{
  /* There are 100000 period units in a second. Frame 15 at period 6666 and 88200 bytes a second
     gives 88191, which is cut to 88188 for 4-byte samples. */
  guint64 b = n * timed_period (s) * bytes_per_second (t) / 100000u;
  return b - b % t->bytes_per_frame;
}

/* Where a seek restarts a track: the frame clock's position, in the
 * clock's own per-frame step. */
static guint64
sound_byte_after_seek (const MovraSession * s, const MovraSessionTrack * t,
    guint32 frame)
{
  const MovraTrack *track = s->movra->tracks[t->track];
  guint64 b;
  if (track == NULL || s->period == 0)
    return sound_byte_at_frame (s, t, frame);
  /* frameBytes1024 is the bytes per frame times 1024, so the shift drops the fraction. Using the
     clock's rounded step instead of the exact rate keeps timestamps after a seek in line with the
     library's own position. */
  b = ((guint64) frame * track->frameBytes1024) >> 10;
  return b - b % t->bytes_per_frame;
}

/* ---- Opening and closing ---------------------------------------------- */

static gboolean
picture_fits (const Movra * m)
{
  /* Widened to 64 bits so that the product cannot wrap. The limit of 2^28 pixels admits 16384 x
     16384, and an empty picture is refused too. */
  guint64 pixels = (guint64) m->header.width * m->header.height;
  return pixels > 0 && pixels <= (G_GUINT64_CONSTANT (1) << 28);
}

gboolean
movra_data_is_movra (const MovraData * data)
{
  gchar magic[4];
  /* pread leaves the file position alone, so this check can run at any time. */
  return data->size >= 4 && pread (data->fd, magic, 4, 0) == 4 &&
      memcmp (magic, "MVR2", 4) == 0;
}

MovraSession *
movra_session_open (const MovraData * data, GError ** error)
{
  const int fd = data->fd;
  MovraSession *s;
  Movra *m;
  guint32 options = MOVRA_OPT_FILE_HANDLE | MOVRA_OPT_NEVER_SKIP;
  gboolean captured;
  guint n;

  if (!movra_data_is_movra (data)) {
    g_set_error (error, MOVRA_ERROR, 0,
        "not a Movra file (it does not start with \"MVR2\")");
    return NULL;
  }
  /* MovraOpen takes the video to start at the descriptor's current position, so that must be the
     first byte. */
  if (lseek (fd, 0, SEEK_SET) != 0) {
    g_set_error (error, MOVRA_ERROR, 0,
        "cannot read the data: %s", g_strerror (errno));
    return NULL;
  }
  g_mutex_lock (&library_lock);
  captured = capture_installed ();
  /* Tracks are requested only when this file's driver is in the table; otherwise the sound would
     go to another driver. The session then has no tracks and plays pictures only. */
  if (captured)
    options |= MOVRA_OPT_ALL_TRACKS;
  m = MovraOpen ((void *) (gintptr) fd, options, MOVRA_AUTO_BUFFER);
  if (m == NULL) {
    const char *why = MovraOpenError ();
    g_set_error (error, MOVRA_ERROR, 0, "%s",
        why != NULL && why[0] != '\0' ? why :
        "the decoder rejected the file (malformed tree block or not enough memory)");
    g_mutex_unlock (&library_lock);
    return NULL;
  }
  if (!picture_fits (m)) {
    g_set_error (error, MOVRA_ERROR, 0,
        "the picture (%u x %u) is too large", m->header.width,
        m->header.height);
    MovraClose (m);
    g_mutex_unlock (&library_lock);
    return NULL;
  }
  s = g_new0 (MovraSession, 1);
  s->movra = m;
  s->sound_captured = captured;
  s->width = m->header.width;
  s->height = m->header.height;
  s->frame_count = m->header.frameCount;
  s->period = m->period;
  /* The picture must start as zeros: the decoder writes only what changes, and seeking assumes an
     all-zero picture before frame 0. */
  s->picture = g_malloc0 ((gsize) s->width * s->height);
  MovraSetOutputBuffer (m, 0, 0, s->width, s->height, s->picture, 0);
  if (m->output == NULL) {
    g_set_error (error, MOVRA_ERROR, 0,
        "not enough memory for the picture");
    /* movra_session_free takes the lock itself, so it has to be released first. */
    g_mutex_unlock (&library_lock);
    movra_session_free (s);
    return NULL;
  }
  for (n = 0; n < MOVRA_MAX_TRACKS; n++) {
    const MovraTrack *track = m->tracks[n];
    MovraSessionTrack *t;
    if (track == NULL || track->sampleRate == 0)
      continue;
    /* Played tracks are packed without gaps, so the index into s->tracks can differ from the
       library's track number, which is kept in t->track. */
    t = &s->tracks[s->n_tracks++];
    t->track = n;
    t->rate = track->sampleRate;
    t->channels = track->stereo ? 2 : 1;
    t->sixteen_bit = track->sixteenBit != 0;
    t->compressed = (m->header.audioFormat[n] & MVR_AUDIO_COMPRESSED) != 0;
    t->bytes_per_frame = t->channels * (t->sixteen_bit ? 2u : 1u);
    t->start_byte = 0;
    /* An untimed file has no known end for its last picture, so its sound is never cut. */
    t->end_byte = s->period != 0 ?
        sound_byte_at_frame (s, t, s->frame_count) : G_MAXUINT64;
  }
  g_mutex_unlock (&library_lock);
  return s;
}

void
movra_session_free (MovraSession * s)
{
  if (s == NULL)
    return;
  g_mutex_lock (&library_lock);
  /* The library holds a pointer to the picture, so it is closed before the picture is freed. */
  MovraClose (s->movra);
  g_mutex_unlock (&library_lock);
  g_free (s->picture);
  g_free (s);
}

/* ---- Frame by frame --------------------------------------------------- */

static void
read_failed (const MovraSession * s, GError ** error)
{
  g_set_error (error, MOVRA_ERROR, 0,
      "read failed at record %u (the file is shorter than its tables say)",
      s->movra->currentFrame);
}

gboolean
movra_session_decode (MovraSession * s, GError ** error)
{
  gboolean ok;
  g_mutex_lock (&library_lock);
  /* A record that failed to load during an earlier advance shows up here, because
     movra_session_advance does not report it. The second check catches failures during the decode. */
  ok = !s->movra->readFailed;
  if (ok) {
    MovraFrameDecode (s->movra);
    /* The change map is walked so that pending rectangles never pile up. */
    while (MovraNextChangedRect (s->movra, 1) != 0) {
    }
    ok = !s->movra->readFailed;
  }
  g_mutex_unlock (&library_lock);
  if (!ok)
    read_failed (s, error);
  return ok;
}

gboolean
movra_session_advance (MovraSession * s)
{
  /* Stops before the last frame is passed, since MovraAdvance would loop back to the beginning. */
  if (s->frame + 1 >= s->frame_count)
    return FALSE;
  g_mutex_lock (&library_lock);
  MovraAdvance (s->movra);
  g_mutex_unlock (&library_lock);
  s->frame++;
  return TRUE;
}

gboolean
movra_session_seek (MovraSession * s, guint32 frame)
{
  guint32 ok;
  guint i;
  if (frame >= s->frame_count)
    return FALSE;
  g_mutex_lock (&library_lock);
  ok = MovraSeek (s->movra, frame);
  g_mutex_unlock (&library_lock);
  if (!ok)
    return FALSE;
  s->frame = frame;
  /* The tracks restart with the sound of the new frame, so their stream positions must jump along
     or later timestamps would be wrong. */
  for (i = 0; i < s->n_tracks; i++)
    s->tracks[i].start_byte = sound_byte_after_seek (s, &s->tracks[i], frame);
  return TRUE;
}

/* A whole ring is the most that can be waiting, so a buffer of this size never leaves sound
   behind. Gives 0 when the library has no such track. */
gsize
movra_session_sound_room (const MovraSession * s, guint i)
{
  const MovraTrack *track = s->movra->tracks[s->tracks[i].track];
  return track != NULL ? track->ringSize : 0;
}

gsize
movra_session_take_sound (MovraSession * s, guint i, guint8 * out, gsize max)
{
  MovraSessionTrack *t = &s->tracks[i];
  MovraTrack *track;
  gsize taken = 0, kept = 0, n;
  g_mutex_lock (&library_lock);
  track = s->movra->tracks[t->track];
  if (track != NULL) {
    n = __atomic_load_n (&track->available, __ATOMIC_ACQUIRE);
    if (n > max)
      n = max;
    while (taken < n) {
      /* Copies at most up to the end of the ring, then goes on from its start, so waiting sound
         that wraps round takes two pieces. */
      gsize piece = MIN (n - taken, (gsize) (track->ringEnd - track->readPos));
      memcpy (out + taken, track->readPos, piece);
      taken += piece;
      track->readPos += piece;
      if (track->readPos >= track->ringEnd)
        track->readPos = track->ringStart;
    }
    /* The room is given back only after the copy; released earlier, those bytes could be
       overwritten while being read. */
    __atomic_fetch_sub (&track->available, (uint32_t) taken, __ATOMIC_RELEASE);
    track->driverArea1[0] += taken;
  }
  g_mutex_unlock (&library_lock);
  /* Sound past end_byte is taken from the ring but not counted in the result. With start 1000, end
     1200 and 500 bytes taken, 200 are returned and start moves to 1500, so the next take returns
     0. */
  if (t->start_byte < t->end_byte)
    kept = (gsize) MIN ((guint64) taken, t->end_byte - t->start_byte);
  t->start_byte += taken;
  return kept;
}

/* ---- Colours ---------------------------------------------------------- */

void
movra_session_paint (const MovraSession * s, guint8 * out, gsize stride,
    guint pixel_size, guint r, guint g, guint b)
{
  /* This is the library's live palette, which an advance may replace with the next frame's. Paint
     before advancing. */
  const guint8 *palette = s->movra->palette;
  guint8 lut[256][4];
  guint x, y, c;
  for (c = 0; c < 256; c++) {
    /* Filling with 0xFF first makes the byte that is not a colour opaque where it serves as alpha.
       The offsets r, g and b must be below pixel_size. */
    memset (lut[c], 0xFF, sizeof lut[c]);
    lut[c][r] = palette[3 * c];
    lut[c][g] = palette[3 * c + 1];
    lut[c][b] = palette[3 * c + 2];
  }
  for (y = 0; y < s->height; y++) {
    const guint8 *src = s->picture + (gsize) y * s->width;
    guint8 *dst = out + (gsize) y * stride;
    /* Any size other than 4 is written as 3 bytes a pixel. Rows start stride bytes apart in out,
       while the picture's own rows have no padding. */
    if (pixel_size == 4) {
      for (x = 0; x < s->width; x++)
        memcpy (dst + 4 * x, lut[src[x]], 4);
    } else {
      for (x = 0; x < s->width; x++)
        memcpy (dst + 3 * x, lut[src[x]], 3);
    }
  }
}
