/* movrademux: Movra files in, pictures (video/x-raw) and one raw sound
 * stream per played track out. */
#ifndef GST_MOVRA_DEMUX_H
#define GST_MOVRA_DEMUX_H

#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "movra_session.h"

G_BEGIN_DECLS

#define GST_TYPE_MOVRA_DEMUX (gst_movra_demux_get_type ())
G_DECLARE_FINAL_TYPE (GstMovraDemux, gst_movra_demux, GST, MOVRA_DEMUX,
    GstElement)

struct _GstMovraDemux {
  GstElement parent;

  GstPad *sinkpad;
  GstPad *videopad;
  GstPad *audiopads[MOVRA_MAX_TRACKS];  /* by session track index */
  GstFlowCombiner *flow;

  gboolean pull_mode;
  gboolean loaded;              /* all the data is in, the session open */
  gboolean push_eos;            /* push mode: upstream has sent everything */
  MovraData data;
  MovraSession *session;
  GstVideoInfo vinfo;
  guint pixel_size, r, g, b;    /* byte layout of the negotiated format */
  guint8 *sound;                /* room for one take of sound */

  GstSegment segment;
  gboolean send_segment;
  guint32 seqnum;
  gboolean eos_sent;
};

gboolean gst_movra_demux_plugin_init (GstPlugin * plugin);

G_END_DECLS

#endif
