/*
 * Runs GStreamer pipelines for the tests and hands back what came out of the sinks. DecodeAll
 * starts a pipeline and waits on its bus while streaming threads do the work: a pad that decodebin
 * exposes gets a sink in OnPadAdded, and OnSample appends that sink's buffers to a Stream of the
 * result. Going to the NULL state stops those threads before the result is returned. Seeker
 * instead holds a pipeline open and pulls samples on the caller's own thread. Both turn pictures
 * into bytes through PackedRgb, which relies on the RGB caps set ahead of the sinks.
 */
#include "common/pipeline.h"

#include <cstring>
#include <mutex>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "common/gst_env.h"

namespace movra::gsttest {
namespace {

// Shared by the callbacks of one DecodeAll call and living on its stack. Both pointers are
// borrowed, and the lock guards the streams inside out.
struct Collector {
    std::mutex lock;
    Decoded* out = nullptr;
    GstElement* pipeline = nullptr;
};

// One per sink, freed by the appsink together with its callbacks. The stream pointer stays good
// while more audio pads arrive, because a std::map does not move its entries.
struct SinkTarget {
    Collector* collector;
    Stream* stream;
    bool video;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* target = static_cast<SinkTarget*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_ERROR;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    std::vector<uint8_t> bytes;
    if (target->video) {
        bytes = PackedRgb(sample);
    } else {
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buf, &map);
        }
    }
    {
        std::lock_guard<std::mutex> hold(target->collector->lock);
        Stream& s = *target->stream;
        if (s.caps.empty()) {
            gchar* c = gst_caps_to_string(gst_sample_get_caps(sample));
            s.caps = c;
            g_free(c);
        }
        // The three lists grow together, so one index names the same buffer in each; a buffer that
        // could not be mapped still gets an entry, with no bytes.
        s.pts.push_back(GST_BUFFER_PTS(buf));
        s.duration.push_back(GST_BUFFER_DURATION(buf));
        s.buffers.push_back(std::move(bytes));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstElement* MakeSink(SinkTarget* target) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, target,
                               [](gpointer p) { delete static_cast<SinkTarget*>(p); });
    return sink;
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* collector = static_cast<Collector*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has not settled its caps yet has no current ones, so its possible caps decide.
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const bool video = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    gst_caps_unref(caps);
    Stream* stream;
    {
        std::lock_guard<std::mutex> hold(collector->lock);
        if (video) {
            stream = &collector->out->video;
        } else {
            gchar* name = gst_pad_get_name(pad);
            stream = &collector->out->audio[name];
            g_free(name);
        }
    }
    GstElement* sink = MakeSink(new SinkTarget{collector, stream, video});
    GstElement* head = sink;
    gst_bin_add(GST_BIN(collector->pipeline), sink);
    if (video) {
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstCaps* rgb = gst_caps_from_string("video/x-raw,format=RGB");
        // The caps on the sink make videoconvert produce RGB; PackedRgb counts on three bytes per
        // pixel.
        g_object_set(sink, "caps", rgb, nullptr);
        gst_caps_unref(rgb);
        gst_bin_add(GST_BIN(collector->pipeline), convert);
        gst_element_link(convert, sink);
        gst_element_sync_state_with_parent(convert);
        head = convert;
    }
    // Added elements start in the NULL state and must catch up with the running pipeline. The pad
    // is linked last, so no data reaches an element that is not ready for it.
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkpad = gst_element_get_static_pad(head, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
}

// Waits for the end or an error; the error's text goes to *error.
bool WaitForEnd(GstElement* pipeline, std::string* error, GstClockTime timeout) {
    GstBus* bus = gst_element_get_bus(pipeline);
    bool eos = false;
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg != nullptr) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
            eos = true;
        } else {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            if (error != nullptr) *error = err->message;
            g_error_free(err);
        }
        gst_message_unref(msg);
    } else if (error != nullptr) {
        *error = "timed out";
    }
    gst_object_unref(bus);
    return eos;
}

}  // namespace

std::vector<uint8_t> Stream::Joined() const {
    std::vector<uint8_t> all;
    for (const auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
    return all;
}

std::vector<uint8_t> PackedRgb(GstSample* sample) {
    std::vector<uint8_t> rgb;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return rgb;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return rgb;
    // Rows in memory may be padded: a picture 10 pixels wide has 30 bytes of colour per row and,
    // with a stride of 32, the 2 bytes after them are skipped.
    const size_t row = size_t(GST_VIDEO_INFO_WIDTH(&info)) * 3;
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y)
        rgb.insert(rgb.end(), data + size_t(y) * stride, data + size_t(y) * stride + row);
    gst_video_frame_unmap(&frame);
    return rgb;
}

Decoded DecodeAll(const std::string& source) {
    InitGStreamer();
    Decoded out;
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch((source + " ! decodebin name=d").c_str(), &err);
    if (pipeline == nullptr) {
        out.error = err != nullptr ? err->message : "no pipeline";
        if (err != nullptr) g_error_free(err);
        return out;
    }
    Collector collector;
    collector.out = &out;
    collector.pipeline = pipeline;
    GstElement* decodebin = gst_bin_get_by_name(GST_BIN(pipeline), "d");
    // Connected before the pipeline starts, since pads appear while it runs and one added earlier
    // would get no sink.
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(OnPadAdded), &collector);
    gst_object_unref(decodebin);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    out.eos = WaitForEnd(pipeline, &out.error, 30 * GST_SECOND);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return out;
}

Seeker::Seeker(const std::string& path, bool withSound) {
    InitGStreamer();
    std::string desc = "filesrc location=\"" + path + "\"" +
                       " ! decodebin name=d ! videoconvert ! video/x-raw,format=RGB ! appsink name=v sync=false";
    if (withSound) desc += " d. ! audio/x-raw ! appsink name=a sync=false";
    pipeline_ = gst_parse_launch(desc.c_str(), nullptr);
    if (pipeline_ == nullptr) return;
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "v");
    if (withSound) soundSink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "a");
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    // PAUSED is complete once the sinks hold their first buffer, so a file that cannot be decoded
    // fails here or runs into the 10 seconds.
    ready_ = gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    if (ready_) {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        ready_ = gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
    }
}

Seeker::~Seeker() {
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (sink_ != nullptr) gst_object_unref(sink_);
    if (soundSink_ != nullptr) gst_object_unref(soundSink_);
}

bool Seeker::Sound(std::vector<uint8_t>& bytes, uint64_t& firstPts) {
    bytes.clear();
    bool first = true;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(soundSink_), 10 * GST_SECOND)) {
        GstBuffer* buf = gst_sample_get_buffer(sample);
        if (first) firstPts = GST_BUFFER_PTS(buf);
        first = false;
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            bytes.insert(bytes.end(), map.data, map.data + map.size);
            gst_buffer_unmap(buf, &map);
        }
        gst_sample_unref(sample);
        // True only when nothing is queued any more, so leaving here loses no sound.
        if (gst_app_sink_is_eos(GST_APP_SINK(soundSink_))) break;
    }
    return !first;
}

bool Seeker::Seek(uint64_t t) {
    // Flushing drops samples from before the seek, so the next Picture comes from the new
    // position; accurate keeps the start at t and not at a nearby key frame.
    return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   static_cast<gint64>(t)) != 0;
}

bool Seeker::Picture(std::vector<uint8_t>& rgb, uint64_t& pts) {
    // Takes the next sample, so repeated calls walk through the frames in order. On a timeout or
    // the end of the stream rgb and pts are left as they were.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 10 * GST_SECOND);
    if (sample == nullptr) return false;
    rgb = PackedRgb(sample);
    pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
    return true;
}

}  // namespace movra::gsttest
