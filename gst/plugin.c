/* The movra plugin: the type finder for Movra files and movrademux. */
#include <string.h>

#include <gst/gst.h>

#include "gstmovrademux.h"

#ifndef PACKAGE
#define PACKAGE "movra"
#endif

static GstStaticCaps movra_caps = GST_STATIC_CAPS ("video/x-movra");

/* A Movra file starts with "MVR2"; nothing else in the header is fixed. */
static void
movra_type_find (GstTypeFind * tf, gpointer unused)
{
  const guint8 *data = gst_type_find_peek (tf, 0, 4);
  (void) unused;
  if (data != NULL && memcmp (data, "MVR2", 4) == 0)
    gst_type_find_suggest_empty_simple (tf, GST_TYPE_FIND_MAXIMUM,
        "video/x-movra");
}

static gboolean
plugin_init (GstPlugin * plugin)
{
  GstCaps *caps = gst_static_caps_get (&movra_caps);
  gboolean ok = gst_type_find_register (plugin, "video/x-movra",
      GST_RANK_PRIMARY, movra_type_find, "mvr", caps, NULL, NULL);
  gst_caps_unref (caps);
  if (!ok)
    return FALSE;
  return gst_movra_demux_plugin_init (plugin);
}

GST_PLUGIN_DEFINE (GST_VERSION_MAJOR, GST_VERSION_MINOR, movra,
    "Movra video: type finder and demuxer-decoder", plugin_init,
    MOVRA_VERSION, "MIT", "movra", "https://movra.invalid/")
