/* movrademux: reads the whole file (pulled from a file source, or pushed
 * by a stream source until its end), then plays it frame by frame from a
 * task on the sink pad: each frame's sound on the audio pads, then its
 * picture on the video pad, all timestamped from the frame period and the
 * sound's byte position (frame 0 brings the lead of sound ahead of the
 * pictures, so sound buffers run ahead of the picture in the stream). */
#include "gstmovrademux.h"

#include <string.h>

#include <gst/audio/audio.h>

GST_DEBUG_CATEGORY_STATIC (movrademux_debug);
#define GST_CAT_DEFAULT movrademux_debug

#define VIDEO_FORMATS "{ BGRx, RGBx, xRGB, xBGR, RGB, BGR }"
/* One pull asks for 1 MiB; load_pulled takes a shorter answer as the end of the file. */
#define PULL_PIECE (1u << 20)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE ("sink",
    GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS ("video/x-movra"));

/* The source pads are "sometimes" pads because size, period and tracks are known only once the
   whole file has been opened. */
static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE ("video",
    GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS (GST_VIDEO_CAPS_MAKE (VIDEO_FORMATS)
        ", pixel-aspect-ratio = (fraction) 1/1"));

static GstStaticPadTemplate audio_template =
GST_STATIC_PAD_TEMPLATE ("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS ("audio/x-raw, format = (string) { S16LE, U8 }, "
        "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
        "channels = (int) [ 1, 2 ]"));

G_DEFINE_TYPE (GstMovraDemux, gst_movra_demux, GST_TYPE_ELEMENT);

static void gst_movra_demux_loop (GstPad * pad);

/* The one task of the element, on its sink pad in both modes. */
static gboolean
start_loop (GstPad * sinkpad)
{
  return gst_pad_start_task (sinkpad, (GstTaskFunction) gst_movra_demux_loop,
      sinkpad, NULL);
}

/* ---- Pads ------------------------------------------------------------- */

static void
for_each_src_pad (GstMovraDemux * self, void (*fn) (GstPad *, gpointer),
    gpointer data)
{
  guint i;
  /* Pads that do not exist are passed over, so this also works before add_pads has run and after
     remove_pads. */
  if (self->videopad)
    fn (self->videopad, data);
  for (i = 0; i < MOVRA_MAX_TRACKS; i++)
    if (self->audiopads[i])
      fn (self->audiopads[i], data);
}

static void
push_event_on (GstPad * pad, gpointer event)
{
  /* Pushing consumes a reference, so each pad gets one of its own and the event survives for the
     next pad. */
  gst_pad_push_event (pad, gst_event_ref (GST_EVENT (event)));
}

static void
push_event_all (GstMovraDemux * self, GstEvent * event)
{
  /* Takes over the caller's reference: it is dropped after the last pad, and also when there are
     no pads at all. */
  for_each_src_pad (self, push_event_on, event);
  gst_event_unref (event);
}

static void
remove_pads (GstMovraDemux * self)
{
  guint i;
  /* The combiner lets go of a pad first, while the element's reference still keeps it alive; the
     pointer kept here is not a reference of its own. */
  if (self->videopad) {
    gst_flow_combiner_remove_pad (self->flow, self->videopad);
    gst_element_remove_pad (GST_ELEMENT (self), self->videopad);
    self->videopad = NULL;
  }
  for (i = 0; i < MOVRA_MAX_TRACKS; i++) {
    if (self->audiopads[i]) {
      gst_flow_combiner_remove_pad (self->flow, self->audiopads[i]);
      gst_element_remove_pad (GST_ELEMENT (self), self->audiopads[i]);
      self->audiopads[i] = NULL;
    }
  }
}

static GstCaps *
video_caps (GstMovraDemux * self)
{
  const MovraSession *s = self->session;
  /* A session without a period gets the substitute one, which also keeps the framerate's
     denominator from becoming 0. */
  guint32 period = s->period != 0 ? s->period : MOVRA_SESSION_UNTIMED_PERIOD;
  GstCaps *caps = gst_static_pad_template_get_caps (&video_template);
  /* Euclid's algorithm leaves the greatest common divisor in x. Period 4000 gives x = 4000 and
     25/1; period 6666 gives x = 2 and 50000/3333. */
  guint64 x = 100000, y = period, t;
  /* Template caps may be shared, so they must be made writable before the size and rate are set on
     them. */
  caps = gst_caps_make_writable (caps);
  /* 100000 / period frames a second, reduced. */
  while (y != 0) {
    t = x % y;
    x = y;
    y = t;
  }
  gst_caps_set_simple (caps, "width", G_TYPE_INT, (gint) s->width,
      "height", G_TYPE_INT, (gint) s->height,
      "framerate", GST_TYPE_FRACTION, (gint) (100000 / x), (gint) (period / x),
      NULL);
  return caps;
}

static gboolean
video_query (GstPad * pad, GstObject * parent, GstQuery * query);
static gboolean src_query (GstPad * pad, GstObject * parent, GstQuery * query);
static gboolean src_event (GstPad * pad, GstObject * parent, GstEvent * event);

/* Makes an active pad whose stream-start event is already stored on it. The caller still has to
   send caps and tags and add the pad to the element; the shared group id marks all pads as parts
   of one presentation. */
static GstPad *
new_src_pad (GstMovraDemux * self, GstStaticPadTemplate * templ,
    const gchar * name, guint group)
{
  GstPad *pad = gst_pad_new_from_static_template (templ, name);
  gchar *id;
  GstEvent *start;
  gst_pad_set_query_function (pad, src_query);
  gst_pad_set_event_function (pad, src_event);
  /* A pad must be active before it accepts events. Stream-start has to come first; being sticky,
     it is kept and delivered once the pad is linked. */
  gst_pad_set_active (pad, TRUE);
  id = gst_pad_create_stream_id (pad, GST_ELEMENT (self), name);
  start = gst_event_new_stream_start (id);
  gst_event_set_group_id (start, group);
  gst_pad_push_event (pad, start);
  g_free (id);
  return pad;
}

static GstTagList *
global_tags (GstMovraDemux * self)
{
  /* The start time of the frame after the last one is the length of the whole film. */
  GstTagList *tags = gst_tag_list_new (GST_TAG_CONTAINER_FORMAT, "Movra",
      GST_TAG_DURATION,
      movra_session_frame_time (self->session, self->session->frame_count),
      NULL);
  gst_tag_list_set_scope (tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

static gboolean
negotiate_video (GstMovraDemux * self)
{
  GstCaps *ours = video_caps (self), *peer, *caps;
  const GstVideoFormatInfo *f;
  /* Passing our caps as the filter limits the answer to formats the painter can write. An empty
     answer falls back to our own list, where fixating picks the first format, BGRx. */
  peer = gst_pad_peer_query_caps (self->videopad, ours);
  caps = gst_caps_is_empty (peer) ? gst_caps_ref (ours) : gst_caps_ref (peer);
  gst_caps_unref (peer);
  gst_caps_unref (ours);
  caps = gst_caps_fixate (caps);
  if (!gst_video_info_from_caps (&self->vinfo, caps)) {
    gst_caps_unref (caps);
    return FALSE;
  }
  f = self->vinfo.finfo;
  /* Every offered format is packed in one plane, so a pixel step and three byte offsets describe
     it fully. BGRx gives a step of 4 with r = 2, g = 1, b = 0. */
  self->pixel_size = (guint) f->pixel_stride[0];
  self->r = f->poffset[GST_VIDEO_COMP_R];
  self->g = f->poffset[GST_VIDEO_COMP_G];
  self->b = f->poffset[GST_VIDEO_COMP_B];
  gst_pad_push_event (self->videopad, gst_event_new_caps (caps));
  gst_caps_unref (caps);
  return TRUE;
}

static gboolean
add_pads (GstMovraDemux * self)
{
  const MovraSession *s = self->session;
  guint group = gst_util_group_id_next ();
  GstTagList *tags;
  guint i;
  /* Grows to the largest amount any track can deliver at once, because one buffer serves all
     tracks in turn. */
  gsize room = 0;

  self->videopad = new_src_pad (self, &video_template, "video", group);
  /* Replaces the src_query set by new_src_pad, since only the video pad has a choice of formats to
     answer for. */
  gst_pad_set_query_function (self->videopad, video_query);
  gst_flow_combiner_add_pad (self->flow, self->videopad);
  /* The pad is added before negotiating: adding it lets the application link it, and only a linked
     peer can say which formats it takes. */
  gst_element_add_pad (GST_ELEMENT (self), self->videopad);
  if (!negotiate_video (self))
    return FALSE;
  tags = gst_tag_list_new (GST_TAG_VIDEO_CODEC, "Movra video", NULL);
  gst_pad_push_event (self->videopad, gst_event_new_tag (tags));
  gst_pad_push_event (self->videopad, gst_event_new_tag (global_tags (self)));

  for (i = 0; i < s->n_tracks; i++) {
    const MovraSessionTrack *t = &s->tracks[i];
    /* The pad is named after the track's number in the file, while audiopads and the session calls
       use the index i; the two can differ. */
    gchar *name = g_strdup_printf ("audio_%u", t->track);
    GstAudioInfo info;
    GstCaps *caps;
    GstPad *pad = new_src_pad (self, &audio_template, name, group);
    g_free (name);
    gst_audio_info_init (&info);
    gst_audio_info_set_format (&info,
        t->sixteen_bit ? GST_AUDIO_FORMAT_S16LE : GST_AUDIO_FORMAT_U8,
        (gint) t->rate, (gint) t->channels, NULL);
    caps = gst_audio_info_to_caps (&info);
    /* The file dictates the sound format, so caps queries are answered with the current caps and
       nothing is negotiated. */
    gst_pad_use_fixed_caps (pad);
    gst_pad_push_event (pad, gst_event_new_caps (caps));
    gst_caps_unref (caps);
    tags = gst_tag_list_new (GST_TAG_AUDIO_CODEC, t->compressed ?
        "Movra delta-coded PCM" : "Raw PCM", NULL);
    gst_pad_push_event (pad, gst_event_new_tag (tags));
    gst_pad_push_event (pad, gst_event_new_tag (global_tags (self)));
    self->audiopads[i] = pad;
    gst_flow_combiner_add_pad (self->flow, pad);
    gst_element_add_pad (GST_ELEMENT (self), pad);
    room = MAX (room, movra_session_sound_room (s, i));
  }
  /* At least one byte, because g_malloc returns NULL for a size of 0, as with a film without
     tracks. */
  self->sound = g_malloc (MAX (room, 1));
  /* Tells automatic pluggers that the set of pads is complete, so they can stop waiting for more. */
  gst_element_no_more_pads (GST_ELEMENT (self));
  return TRUE;
}

/* ---- Loading ---------------------------------------------------------- */

static gboolean
open_session (GstMovraDemux * self)
{
  GError *err = NULL;
  self->session = movra_session_open (&self->data, &err);
  if (self->session == NULL) {
    GST_ELEMENT_ERROR (self, STREAM, DEMUX, ("%s", err->message),
        ("the Movra file was refused"));
    g_error_free (err);
    return FALSE;
  }
  /* Missing sound is only a warning: the pictures still play. */
  if (!self->session->sound_captured && self->session->movra != NULL)
    GST_ELEMENT_WARNING (self, STREAM, DEMUX,
        ("playing without sound: another sound driver holds the decoder's table"),
        (NULL));
  gst_segment_init (&self->segment, GST_FORMAT_TIME);
  /* The duration queries, the seekable range and the end of a segment without a stop all use this
     value. */
  self->segment.duration =
      movra_session_frame_time (self->session, self->session->frame_count);
  self->send_segment = TRUE;
  /* Set before the pads appear, so that a query arriving while they are being added and linked is
     already answered from the session. */
  self->loaded = TRUE;
  if (!add_pads (self)) {
    GST_ELEMENT_ERROR (self, CORE, NEGOTIATION,
        ("no picture format could be agreed downstream"), (NULL));
    return FALSE;
  }
  return TRUE;
}

static gboolean
store (GstMovraDemux * self, GstBuffer * buf)
{
  /* The buffer is only read here; it stays the caller's, and both callers release it whatever the
     result. */
  GstMapInfo map;
  GError *err = NULL;
  gboolean ok;
  if (!gst_buffer_map (buf, &map, GST_MAP_READ))
    return FALSE;
  ok = movra_data_append (&self->data, map.data, map.size, &err);
  gst_buffer_unmap (buf, &map);
  if (!ok) {
    GST_ELEMENT_ERROR (self, STREAM, DEMUX, ("%s", err->message), (NULL));
    g_error_free (err);
  }
  return ok;
}

/* Pulls everything the source has; false after posting an error. */
static gboolean
load_pulled (GstMovraDemux * self)
{
  guint64 offset = 0;
  for (;;) {
    GstBuffer *buf = NULL;
    GstFlowReturn ret = gst_pad_pull_range (self->sinkpad, offset, PULL_PIECE,
        &buf);
    gsize got;
    /* Reached when the size is an exact multiple of the piece: after two full pieces of a 2 MiB
       file, the pull at offset 2 MiB finds nothing. */
    if (ret == GST_FLOW_EOS)
      return TRUE;
    if (ret != GST_FLOW_OK) {
      /* Flushing means the pad is being shut down, which is no error to report. */
      if (ret != GST_FLOW_FLUSHING)
        GST_ELEMENT_FLOW_ERROR (self, ret);
      return FALSE;
    }
    got = gst_buffer_get_size (buf);
    if (!store (self, buf)) {
      gst_buffer_unref (buf);
      return FALSE;
    }
    gst_buffer_unref (buf);
    offset += got;
    if (got < PULL_PIECE)
      return TRUE;
  }
}

/* ---- Playing ---------------------------------------------------------- */

static void
push_end (GstMovraDemux * self)
{
  /* Ends the stream only once until reset or a seek clears the flag. */
  if (self->eos_sent)
    return;
  self->eos_sent = TRUE;
  /* After a segment seek the application expects a segment-done message instead of an end of
     stream, so that it can queue the next segment without a flush. */
  if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    gint64 stop = GST_CLOCK_TIME_IS_VALID (self->segment.stop) ?
        (gint64) self->segment.stop :
        (gint64) self->segment.duration;
    GstMessage *msg = gst_message_new_segment_done (GST_OBJECT (self),
        GST_FORMAT_TIME, stop);
    GstEvent *ev = gst_event_new_segment_done (GST_FORMAT_TIME, stop);
    gst_message_set_seqnum (msg, self->seqnum);
    gst_event_set_seqnum (ev, self->seqnum);
    gst_element_post_message (GST_ELEMENT (self), msg);
    push_event_all (self, ev);
  } else {
    GstEvent *ev = gst_event_new_eos ();
    /* Zero means that no seek has set a number yet, and zero is not a valid sequence number; the
       event then keeps its own. */
    if (self->seqnum)
      gst_event_set_seqnum (ev, self->seqnum);
    push_event_all (self, ev);
  }
}

static GstFlowReturn
push_sound (GstMovraDemux * self)
{
  MovraSession *s = self->session;
  GstFlowReturn ret = GST_FLOW_OK;
  guint i;
  for (i = 0; i < s->n_tracks; i++) {
    /* Read before the sound is taken: it dates the first byte of this buffer, and start + n dates
       its end. */
    guint64 start = s->tracks[i].start_byte;
    gsize n = movra_session_take_sound (s, i, self->sound,
        movra_session_sound_room (s, i));
    GstBuffer *buf;
    guint64 t0, t1;
    if (n == 0 || self->audiopads[i] == NULL)
      continue;
    /* Both ends are computed from byte positions and the duration is their difference, so each
       buffer ends exactly where the next begins and rounding does not add up. */
    t0 = movra_session_sound_time (s, i, start);
    t1 = movra_session_sound_time (s, i, start + n);
    /* The bytes are copied because self->sound is filled again for the next track. */
    buf = gst_buffer_new_memdup (self->sound, n);
    GST_BUFFER_PTS (buf) = t0;
    GST_BUFFER_DTS (buf) = t0;
    GST_BUFFER_DURATION (buf) = t1 - t0;
    /* Raw audio offsets count sample frames, not bytes: with 4 bytes per frame, byte 8820 becomes
       offset 2205. */
    GST_BUFFER_OFFSET (buf) = start / s->tracks[i].bytes_per_frame;
    GST_BUFFER_OFFSET_END (buf) = (start + n) / s->tracks[i].bytes_per_frame;
    /* The combiner reports "not linked" only when no pad is linked, so an unused sound track does
       not stop the others. Errors and flushing come through at once. */
    ret = gst_flow_combiner_update_pad_flow (self->flow, self->audiopads[i],
        gst_pad_push (self->audiopads[i], buf));
    if (ret != GST_FLOW_OK)
      return ret;
  }
  return ret;
}

static GstFlowReturn
push_picture (GstMovraDemux * self)
{
  MovraSession *s = self->session;
  GstBuffer *buf = gst_buffer_new_allocate (NULL, self->vinfo.size, NULL);
  GstVideoFrame frame;
  guint64 t0 = movra_session_frame_time (s, s->frame);
  /* The next frame's start is this one's end, so pictures abut without gaps. The cast widens the
     number before adding 1, which therefore cannot wrap. */
  guint64 t1 = movra_session_frame_time (s, (guint64) s->frame + 1);
  if (buf == NULL)
    return GST_FLOW_ERROR;
  if (!gst_video_frame_map (&frame, &self->vinfo, buf, GST_MAP_WRITE)) {
    gst_buffer_unref (buf);
    return GST_FLOW_ERROR;
  }
  /* The row step comes from the mapped frame, because rows may be padded beyond width times pixel
     size. */
  movra_session_paint (s, GST_VIDEO_FRAME_PLANE_DATA (&frame, 0),
      (gsize) GST_VIDEO_FRAME_PLANE_STRIDE (&frame, 0), self->pixel_size,
      self->r, self->g, self->b);
  gst_video_frame_unmap (&frame);
  GST_BUFFER_PTS (buf) = t0;
  GST_BUFFER_DTS (buf) = t0;
  GST_BUFFER_DURATION (buf) = t1 - t0;
  GST_BUFFER_OFFSET (buf) = s->frame;
  GST_BUFFER_OFFSET_END (buf) = (guint64) s->frame + 1;
  /* Position queries answer with this time, and do_seek falls back to it when the decoder cannot
     seek. */
  self->segment.position = t0;
  return gst_flow_combiner_update_pad_flow (self->flow, self->videopad,
      gst_pad_push (self->videopad, buf));
}

static GstFlowReturn
play_frame (GstMovraDemux * self)
{
  MovraSession *s = self->session;
  GError *err = NULL;
  GstFlowReturn ret;

  /* The stop is exclusive: a frame that starts exactly on it is no longer decoded. */
  if (GST_CLOCK_TIME_IS_VALID (self->segment.stop) &&
      movra_session_frame_time (s, s->frame) >= self->segment.stop)
    return GST_FLOW_EOS;
  /* The segment event must precede the buffers it applies to. Sending it from here, in the
     streaming task, puts it ahead of the first frame after loading and after each seek. */
  if (self->send_segment) {
    GstEvent *ev = gst_event_new_segment (&self->segment);
    if (self->seqnum)
      gst_event_set_seqnum (ev, self->seqnum);
    push_event_all (self, ev);
    self->send_segment = FALSE;
  }
  if (!movra_session_decode (s, &err)) {
    GST_ELEMENT_ERROR (self, STREAM, DEMUX, ("%s", err->message), (NULL));
    g_error_free (err);
    return GST_FLOW_ERROR;
  }
  ret = push_sound (self);
  if (ret != GST_FLOW_OK)
    return ret;
  ret = push_picture (self);
  if (ret != GST_FLOW_OK)
    return ret;
  /* Moves on only after the current frame has gone out, because push_picture takes its time and
     offset from s->frame. False ends the stream after the last picture. */
  return movra_session_advance (s) ? GST_FLOW_OK : GST_FLOW_EOS;
}

static void
gst_movra_demux_loop (GstPad * pad)
{
  /* This takes a reference to the element, so every way out has to pass through done, where it is
     released. */
  GstMovraDemux *self = GST_MOVRA_DEMUX (gst_pad_get_parent (pad));
  GstFlowReturn ret = GST_FLOW_OK;

  /* The first run loads and opens the file. In push mode sink_chain has already stored the bytes;
     in pull mode they are fetched here. */
  if (!self->loaded) {
    if (self->pull_mode && !load_pulled (self)) {
      gst_pad_pause_task (pad);
      goto done;
    }
    if (!open_session (self)) {
      ret = GST_FLOW_ERROR;
      goto pause;
    }
  }
  /* One frame per call: the task calls again until it is paused, which lets a seek or a shutdown
     in between two frames. */
  ret = play_frame (self);
  if (ret == GST_FLOW_OK)
    goto done;

pause:
  GST_DEBUG_OBJECT (self, "pausing: %s", gst_flow_get_name (ret));
  gst_pad_pause_task (pad);
  /* The flow codes descend from NOT_LINKED (-1) over FLUSHING (-2) and EOS (-3) to the errors.
     FLUSHING matches neither branch, so the task pauses silently and a seek can restart it. */
  if (ret == GST_FLOW_EOS) {
    push_end (self);
  } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
    /* Errors of our own are posted where they happen. */
    if (ret != GST_FLOW_ERROR)
      GST_ELEMENT_FLOW_ERROR (self, ret);
    /* After an error, the elements downstream still get an end of stream so that they do not wait
       for more data. */
    if (!self->eos_sent) {
      self->eos_sent = TRUE;
      push_event_all (self, gst_event_new_eos ());
    }
  }
done:
  gst_object_unref (self);
}

/* ---- Seeking ---------------------------------------------------------- */

static gboolean
do_seek (GstMovraDemux * self, GstEvent * event)
{
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  GstSegment seg;
  gboolean flush, update, ok;
  guint32 seqnum = gst_event_get_seqnum (event), target;

  gst_event_parse_seek (event, &rate, &format, &flags, &start_type, &start,
      &stop_type, &stop);
  /* Only forward playback is supported, and without a session there is no frame to look up. */
  if (format != GST_FORMAT_TIME || rate <= 0.0 || !self->loaded) {
    GST_DEBUG_OBJECT (self, "refusing seek (format %s, rate %f, loaded %d)",
        gst_format_get_name (format), rate, self->loaded);
    return FALSE;
  }
  flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  /* The loop must leave play_frame before the session can be touched. Flush-start makes blocked
     pushes return at once; without a flush, the task is paused and finishes its current frame. */
  if (flush) {
    GstEvent *ev = gst_event_new_flush_start ();
    gst_event_set_seqnum (ev, seqnum);
    push_event_all (self, ev);
  } else {
    gst_pad_pause_task (self->sinkpad);
  }
  /* Waits for the loop to leave its current run. The session, the segment and the flags below
     belong to the streaming task and may change only under this lock. */
  GST_PAD_STREAM_LOCK (self->sinkpad);
  if (flush) {
    GstEvent *ev = gst_event_new_flush_stop (TRUE);
    gst_event_set_seqnum (ev, seqnum);
    push_event_all (self, ev);
    /* The combiner still remembers the flushing results of the interrupted pushes and would return
       them again. */
    gst_flow_combiner_reset (self->flow);
  }
  /* Worked out on a copy, so the running segment stays intact until the decoder has accepted the
     new position. */
  seg = self->segment;
  gst_segment_do_seek (&seg, rate, format, flags, start_type, (guint64) start,
      stop_type, (guint64) stop, &update);
  target = movra_session_frame_at (self->session, seg.start);
  /* An accurate seek without the key-unit flag keeps the requested start, even in the middle of a
     frame; all other seeks move it. */
  if (!(flags & GST_SEEK_FLAG_ACCURATE) || (flags & GST_SEEK_FLAG_KEY_UNIT)) {
    /* Every frame is a key frame: snap the segment to the frame's start. */
    seg.start = movra_session_frame_time (self->session, target);
    seg.time = seg.start;
    seg.position = seg.start;
  }
  ok = movra_session_seek (self->session, target);
  if (ok) {
    self->segment = seg;
    self->seqnum = seqnum;
  } else {
    GST_WARNING_OBJECT (self, "the decoder could not seek to frame %u", target);
    /* The old segment stays in use but now starts at the last picture's time, so playback can go
       on after the refusal. */
    self->segment.start = self->segment.position;
    self->segment.time = self->segment.position;
  }
  /* The next frame must announce the segment first, and a film that had already ended may end
     again. */
  self->send_segment = TRUE;
  self->eos_sent = FALSE;
  /* The counterpart of the segment-done message in push_end, carrying the same sequence number. */
  if (ok && (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
    GstMessage *msg = gst_message_new_segment_start (GST_OBJECT (self),
        GST_FORMAT_TIME, (gint64) self->segment.start);
    gst_message_set_seqnum (msg, seqnum);
    gst_element_post_message (GST_ELEMENT (self), msg);
  }
  /* Needed after a failed seek as well, because the task was stopped above in either case. */
  start_loop (self->sinkpad);
  GST_PAD_STREAM_UNLOCK (self->sinkpad);
  return ok;
}

static gboolean
src_event (GstPad * pad, GstObject * parent, GstEvent * event)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  gboolean res;
  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_SEEK:
      res = do_seek (self, event);
      gst_event_unref (event);
      return res;
    /* These end here: the file is held complete, so there is nothing upstream that could react to
       them. */
    case GST_EVENT_QOS:
    case GST_EVENT_NAVIGATION:
    case GST_EVENT_RECONFIGURE:
      gst_event_unref (event);
      return TRUE;
    default:
      return gst_pad_event_default (pad, parent, event);
  }
}

static gboolean
src_query (GstPad * pad, GstObject * parent, GstQuery * query)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  GstFormat format;
  switch (GST_QUERY_TYPE (query)) {
    case GST_QUERY_DURATION:
      gst_query_parse_duration (query, &format, NULL);
      if (format != GST_FORMAT_TIME || !self->loaded)
        return FALSE;
      gst_query_set_duration (query, GST_FORMAT_TIME,
          (gint64) self->segment.duration);
      return TRUE;
    case GST_QUERY_POSITION:
      gst_query_parse_position (query, &format, NULL);
      if (format != GST_FORMAT_TIME || !self->loaded)
        return FALSE;
      gst_query_set_position (query, GST_FORMAT_TIME,
          (gint64) self->segment.position);
      return TRUE;
    case GST_QUERY_SEEKING:
      gst_query_parse_seeking (query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME)
        return FALSE;
      /* Before loading, the answer is "not seekable" with an unknown end (-1), in agreement with
         do_seek refusing. */
      gst_query_set_seeking (query, GST_FORMAT_TIME, self->loaded, 0,
          self->loaded ? (gint64) self->segment.duration : -1);
      return TRUE;
    default:
      return gst_pad_query_default (pad, parent, query);
  }
}

static gboolean
video_query (GstPad * pad, GstObject * parent, GstQuery * query)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  if (GST_QUERY_TYPE (query) == GST_QUERY_CAPS) {
    GstCaps *filter, *caps = gst_pad_get_current_caps (pad);
    gst_query_parse_caps (query, &filter);
    /* No caps are set until negotiate_video has chosen, so all formats are offered; afterwards
       only the chosen caps are. */
    if (caps == NULL)
      caps = video_caps (self);
    if (filter) {
      /* The order of the filter wins, so the asking element's preference is kept. */
      GstCaps *c = gst_caps_intersect_full (filter, caps,
          GST_CAPS_INTERSECT_FIRST);
      gst_caps_unref (caps);
      caps = c;
    }
    gst_query_set_caps_result (query, caps);
    gst_caps_unref (caps);
    return TRUE;
  }
  return src_query (pad, parent, query);
}

/* ---- The sink pad ----------------------------------------------------- */

static GstFlowReturn
sink_chain (GstPad * pad, GstObject * parent, GstBuffer * buf)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  gboolean ok;
  (void) pad;
  if (self->push_eos) {
    gst_buffer_unref (buf);
    return GST_FLOW_EOS;
  }
  /* Pieces are only collected here; playing starts when sink_event sees the end of the stream. */
  ok = store (self, buf);
  gst_buffer_unref (buf);
  if (!ok)
    return GST_FLOW_ERROR;
  /* Refuse something else early instead of keeping it to its end. */
  if (self->data.size >= 4 && !movra_data_is_movra (&self->data)) {
    GST_ELEMENT_ERROR (self, STREAM, WRONG_TYPE,
        ("not a Movra file (it does not start with \"MVR2\")"), (NULL));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

static gboolean
sink_event (GstPad * pad, GstObject * parent, GstEvent * event)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  switch (GST_EVENT_TYPE (event)) {
    case GST_EVENT_EOS:
      /* The end of the file's bytes is not the end of playback, so it is not passed on; the loop
         sends its own after the last frame. */
      gst_event_unref (event);
      if (self->push_eos)
        return TRUE;
      /* The stream is all here: play it from a task of our own. */
      self->push_eos = TRUE;
      return start_loop (pad);
    /* These describe the stream of file bytes. The source pads send their own stream-start, caps,
       tags and segments, so forwarding them would mix up the two timelines. */
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:
    case GST_EVENT_FLUSH_START:
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_TAG:
      gst_event_unref (event);
      return TRUE;
    default:
      return gst_pad_event_default (pad, parent, event);
  }
}

static gboolean
sink_activate (GstPad * pad, GstObject * parent)
{
  GstQuery *query = gst_query_new_scheduling ();
  gboolean pull;
  (void) parent;
  /* A peer that cannot answer the scheduling query is taken to push. */
  if (!gst_pad_peer_query (pad, query)) {
    gst_query_unref (query);
    return gst_pad_activate_mode (pad, GST_PAD_MODE_PUSH, TRUE);
  }
  pull = gst_query_has_scheduling_mode_with_flags (query, GST_PAD_MODE_PULL,
      GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref (query);
  return gst_pad_activate_mode (pad, pull ? GST_PAD_MODE_PULL :
      GST_PAD_MODE_PUSH, TRUE);
}

static gboolean
sink_activate_mode (GstPad * pad, GstObject * parent, GstPadMode mode,
    gboolean active)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (parent);
  /* Stops the task in both modes, as push mode starts one on this pad too once the stream has
     ended. */
  if (!active)
    return gst_pad_stop_task (pad);
  self->pull_mode = mode == GST_PAD_MODE_PULL;
  /* Pull mode can start reading at once; push mode has to wait for the end of the upstream data. */
  if (self->pull_mode)
    return start_loop (pad);
  return TRUE;
}

/* ---- Element ---------------------------------------------------------- */

static void
reset (GstMovraDemux * self)
{
  /* Brings the element back to its state before loading. It runs before each start, after each
     stop and in finalize, so every pointer it frees is set to NULL for the next run. */
  remove_pads (self);
  /* The session goes before the data it was opened on. */
  movra_session_free (self->session);
  self->session = NULL;
  movra_data_clear (&self->data);
  g_free (self->sound);
  self->sound = NULL;
  self->loaded = FALSE;
  self->push_eos = FALSE;
  self->eos_sent = FALSE;
  self->send_segment = FALSE;
  self->seqnum = 0;
  gst_segment_init (&self->segment, GST_FORMAT_TIME);
  gst_flow_combiner_reset (self->flow);
}

static GstStateChangeReturn
change_state (GstElement * element, GstStateChange transition)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (element);
  GstStateChangeReturn ret;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    GError *err = NULL;
    /* The storage must be ready before the parent class runs, because that activates the pads and
       may start the loading task. */
    reset (self);
    if (!movra_data_init (&self->data, &err)) {
      GST_ELEMENT_ERROR (self, RESOURCE, FAILED, ("%s", err->message), (NULL));
      g_error_free (err);
      return GST_STATE_CHANGE_FAILURE;
    }
  }
  ret = GST_ELEMENT_CLASS (gst_movra_demux_parent_class)->change_state (element,
      transition);
  /* Only after the parent class has deactivated the pads, and with them stopped the task, may the
     session and the pads be freed. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
    reset (self);
  return ret;
}

static void
finalize (GObject * object)
{
  GstMovraDemux *self = GST_MOVRA_DEMUX (object);
  /* Runs while the combiner still exists, because reset uses it; the combiner is freed afterwards. */
  reset (self);
  gst_flow_combiner_free (self->flow);
  G_OBJECT_CLASS (gst_movra_demux_parent_class)->finalize (object);
}

static void
gst_movra_demux_class_init (GstMovraDemuxClass * klass)
{
  GstElementClass *element_class = GST_ELEMENT_CLASS (klass);
  G_OBJECT_CLASS (klass)->finalize = finalize;
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template (element_class, &sink_template);
  gst_element_class_add_static_pad_template (element_class, &video_template);
  gst_element_class_add_static_pad_template (element_class, &audio_template);
  gst_element_class_set_static_metadata (element_class, "Movra demuxer",
      "Codec/Demuxer", "Plays Movra files: palette pictures as RGB and "
      "one raw sound stream per track", "movra developers");
}

static void
gst_movra_demux_init (GstMovraDemux * self)
{
  self->sinkpad = gst_pad_new_from_static_template (&sink_template, "sink");
  gst_pad_set_activate_function (self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function (self->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function (self->sinkpad, sink_chain);
  gst_pad_set_event_function (self->sinkpad, sink_event);
  gst_element_add_pad (GST_ELEMENT (self), self->sinkpad);
  /* One combiner serves the element for its whole life: add_pads and remove_pads only change which
     pads it holds. */
  self->flow = gst_flow_combiner_new ();
  /* A new instance is filled with zeros, and 0 is a valid descriptor. The first reset clears the
     data before movra_data_init has run, so -1 has to mark "none". */
  self->data.fd = -1;
  gst_segment_init (&self->segment, GST_FORMAT_TIME);
}

gboolean
gst_movra_demux_plugin_init (GstPlugin * plugin)
{
  GST_DEBUG_CATEGORY_INIT (movrademux_debug, "movrademux", 0,
      "Movra demuxer");
  /* The primary rank lets automatic pluggers choose this element for video/x-movra streams. */
  return gst_element_register (plugin, "movrademux", GST_RANK_PRIMARY,
      GST_TYPE_MOVRA_DEMUX);
}
