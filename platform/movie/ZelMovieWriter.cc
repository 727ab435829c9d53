#include "platform/movie/ZelMovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Frames that may wait for the encoder before the writer reports itself not ready.
constexpr size_t kMaxPendingFrames = 2;

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

AVFrame *frameOf(ZelMoviePixelBuffer *buffer) { return reinterpret_cast<AVFrame *>(buffer); }

struct Pending {
  AVFrame *frame;
  int64_t pts;
};

}  // namespace

struct ZelMovieWriter::Impl {
  std::string path;
  ZelMovieVideoSettings settings;
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVStream *stream = nullptr;
  AVBufferPool *pool = nullptr;  // the BGRA pixel buffers
  SwsContext *scaler = nullptr;
  AVFrame *yuv = nullptr;
  AVPacket *held = nullptr;  // written once the next packet gives its duration
  bool hasHeld = false;
  bool headerWritten = false;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Pending> pending;
  bool started = false, finishing = false, finished = false, completed = false, paused = false;
  std::string failure;  // the first error; the movie is not complete once it is set
  std::thread encoder;
  std::atomic<int64_t> written{0};

  ~Impl() {
    for (Pending &p : pending) av_frame_free(&p.frame);
    av_packet_free(&held);
    av_frame_free(&yuv);
    sws_freeContext(scaler);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    av_buffer_pool_uninit(&pool);
  }

  void setFailure(const std::string &message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = message;
  }
  bool failed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return !failure.empty();
  }

  bool writeHeld(int64_t nextPts) {
    if (!hasHeld) return true;
    hasHeld = false;
    held->duration = nextPts > held->pts ? nextPts - held->pts : 1;
    av_packet_rescale_ts(held, codec->time_base, stream->time_base);
    held->stream_index = stream->index;
    int ret = av_interleaved_write_frame(format, held);  // takes the packet's reference
    if (ret < 0) {
      setFailure("Couldn't write a frame to the movie: " + errorText(ret));
      return false;
    }
    written.fetch_add(1);
    return true;
  }

  // Sends a frame (NULL drains) and writes every packet the encoder gives back.
  bool encode(AVFrame *frame) {
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0) {
      setFailure("Couldn't encode a frame: " + errorText(ret));
      return false;
    }
    AVPacket *packet = av_packet_alloc();
    if (!packet) return setFailure("Out of memory for a packet."), false;
    bool ok = true;
    for (;;) {
      ret = avcodec_receive_packet(codec, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
      if (ret < 0) {
        setFailure("Couldn't encode a frame: " + errorText(ret));
        ok = false;
        break;
      }
      if (!writeHeld(packet->pts)) {
        ok = false;
        break;
      }
      if (!held) held = av_packet_alloc();
      if (!held) {
        setFailure("Out of memory for a packet.");
        ok = false;
        break;
      }
      av_packet_move_ref(held, packet);
      hasHeld = true;
    }
    av_packet_free(&packet);
    return ok;
  }

  bool convertAndEncode(AVFrame *bgra, int64_t pts) {
    int ret = av_frame_make_writable(yuv);  // the encoder may still hold the last picture
    if (ret < 0) return setFailure("Couldn't make a frame writable: " + errorText(ret)), false;
    sws_scale(scaler, bgra->data, bgra->linesize, 0, settings.height, yuv->data, yuv->linesize);
    yuv->pts = pts;
    return encode(yuv);
  }

  void run() {
    for (;;) {
      Pending next{};
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return (!pending.empty() && !paused) || (finishing && !paused); });
        if (pending.empty()) break;  // finishing, and nothing left
        next = pending.front();
        pending.pop_front();
      }
      if (!failed()) convertAndEncode(next.frame, next.pts);
      av_frame_free(&next.frame);
    }
    if (!failed() && encode(nullptr) && writeHeld(hasHeld ? held->pts + 1 : 0)) {
      int ret = av_write_trailer(format);
      if (ret < 0) setFailure("Couldn't finish the movie: " + errorText(ret));
    }
    int ret = avio_closep(&format->pb);
    if (ret < 0) setFailure("Couldn't close the movie: " + errorText(ret));
  }
};

ZelMovieWriter::ZelMovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ZelMovieWriter::~ZelMovieWriter() {
  if (impl_->started) finishWriting(nullptr);
}

std::unique_ptr<ZelMovieWriter> ZelMovieWriter::make(const std::string &path, std::string *error) {
  // The encoder's statistics are not worth a line each; errors still show. A level set by the host stays.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  int ret = avformat_alloc_output_context2(&impl->format, nullptr, "mov", path.c_str());
  if (ret < 0 || !impl->format) {
    fail(error, "Couldn't make a QuickTime movie writer: " + errorText(ret));
    return nullptr;
  }
  return std::unique_ptr<ZelMovieWriter>(new ZelMovieWriter(std::move(impl)));
}

bool ZelMovieWriter::addVideoInput(const ZelMovieVideoSettings &settings, std::string *error) {
  Impl &m = *impl_;
  if (m.codec) return fail(error, "The movie already has a video track.");
  if (settings.width <= 0 || settings.height <= 0 || settings.timeScale <= 0)
    return fail(error, "Invalid video size " + std::to_string(settings.width) + "x" +
                           std::to_string(settings.height) + ".");
  const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder) return fail(error, "This FFmpeg has no H.264 encoder (libx264).");
  m.settings = settings;
  m.codec = avcodec_alloc_context3(encoder);
  if (!m.codec) return fail(error, "Out of memory for the encoder.");
  AVCodecContext *c = m.codec;
  c->width = settings.width;
  c->height = settings.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, settings.timeScale};
  c->framerate = {settings.timeScale, 1};
  c->max_b_frames = 0;
  c->thread_count = 0;  // as many encoder threads as the machine suggests; the default is one
  // Keyframes at least once per fragment, so that every fragment can start on one.
  c->gop_size = settings.fragmentInterval > 0 && settings.fragmentInterval < 600 ? (int)settings.fragmentInterval : 600;
  // The matrix and range that the conversion below uses.
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  if (m.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary *options = nullptr;
  av_dict_set(&options, "preset", "veryfast", 0);
  // A live source: frames leave in the order they came, with no lookahead. Frame threads rather than the
  // zero-latency tune's slices: a file can take a few frames of delay, and slices encode far fewer frames.
  if (settings.realTime) av_dict_set(&options, "x264-params", "rc-lookahead=0:sync-lookahead=0", 0);
  int ret = avcodec_open2(c, encoder, &options);
  av_dict_free(&options);
  if (ret < 0) {
    avcodec_free_context(&m.codec);
    return fail(error, "Couldn't open the H.264 encoder for " + std::to_string(settings.width) + "x" +
                           std::to_string(settings.height) + ": " + errorText(ret));
  }
  m.stream = avformat_new_stream(m.format, nullptr);
  if (!m.stream) return fail(error, "Couldn't add a video track.");
  m.stream->time_base = c->time_base;
  ret = avcodec_parameters_from_context(m.stream->codecpar, c);
  if (ret < 0) return fail(error, "Couldn't describe the video track: " + errorText(ret));

  int frameSize = av_image_get_buffer_size(AV_PIX_FMT_BGRA, settings.width, settings.height, 64);
  m.pool = av_buffer_pool_init(frameSize > 0 ? frameSize : 1, nullptr);
  m.scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  m.yuv = av_frame_alloc();
  if (!m.pool || !m.scaler || !m.yuv) return fail(error, "Out of memory for the video track.");
  const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(m.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  m.yuv->format = AV_PIX_FMT_YUV420P;
  m.yuv->width = settings.width;
  m.yuv->height = settings.height;
  m.yuv->colorspace = c->colorspace;
  m.yuv->color_range = c->color_range;
  ret = av_frame_get_buffer(m.yuv, 0);
  if (ret < 0) return fail(error, "Out of memory for the video track: " + errorText(ret));
  return true;
}

bool ZelMovieWriter::startWriting(std::string *error) {
  Impl &m = *impl_;
  if (m.started || m.finished) return fail(error, "The movie has already been started.");
  if (!m.stream) return fail(error, "The movie has no video track.");
  int ret = avio_open(&m.format->pb, m.path.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) return fail(error, "Couldn't create \"" + m.path + "\": " + errorText(ret));
  AVDictionary *options = nullptr;
  av_dict_set_int(&options, "video_track_timescale", m.settings.timeScale, 0);
  if (m.settings.fragmentInterval > 0)
    av_dict_set_int(&options, "frag_duration", m.settings.fragmentInterval * 1000000 / m.settings.timeScale, 0);
  ret = avformat_write_header(m.format, &options);
  av_dict_free(&options);
  if (ret < 0) {
    avio_closep(&m.format->pb);
    return fail(error, "Couldn't write the movie's header: " + errorText(ret));
  }
  m.headerWritten = true;
  m.started = true;
  m.encoder = std::thread([&m] { m.run(); });
  return true;
}

bool ZelMovieWriter::isReadyForMoreMediaData() const {
  const Impl &m = *impl_;
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.started && !m.finishing && m.failure.empty() && m.pending.size() < kMaxPendingFrames;
}

size_t ZelMovieWriter::pendingFrameCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pending.size();
}

ZelMoviePixelBuffer *ZelMovieWriter::createPixelBuffer(int *status) {
  Impl &m = *impl_;
  auto answer = [&](int s) {
    if (status) *status = s;
    return nullptr;
  };
  if (!m.pool) return answer(AVERROR(EINVAL));
  AVFrame *frame = av_frame_alloc();
  if (!frame) return answer(AVERROR(ENOMEM));
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = m.settings.width;
  frame->height = m.settings.height;
  frame->buf[0] = av_buffer_pool_get(m.pool);
  if (!frame->buf[0]) {
    av_frame_free(&frame);
    return answer(AVERROR(ENOMEM));
  }
  int ret = av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_BGRA,
                                 m.settings.width, m.settings.height, 64);
  if (ret < 0) {
    av_frame_free(&frame);
    return answer(ret);
  }
  if (status) *status = 0;
  return reinterpret_cast<ZelMoviePixelBuffer *>(frame);
}

void ZelMovieWriter::releasePixelBuffer(ZelMoviePixelBuffer *buffer) {
  AVFrame *frame = frameOf(buffer);
  av_frame_free(&frame);
}

int ZelMovieWriter::lockBaseAddress(ZelMoviePixelBuffer *buffer) {
  return buffer ? av_frame_make_writable(frameOf(buffer)) : AVERROR(EINVAL);
}

int ZelMovieWriter::unlockBaseAddress(ZelMoviePixelBuffer *buffer) { return buffer ? 0 : AVERROR(EINVAL); }

uint8_t *ZelMovieWriter::getBaseAddress(ZelMoviePixelBuffer *buffer) {
  return buffer ? frameOf(buffer)->data[0] : nullptr;
}

size_t ZelMovieWriter::getBytesPerRow(ZelMoviePixelBuffer *buffer) {
  return buffer ? (size_t)frameOf(buffer)->linesize[0] : 0;
}

bool ZelMovieWriter::appendPixelBuffer(ZelMoviePixelBuffer *buffer, int64_t pts, std::string *error) {
  Impl &m = *impl_;
  if (!buffer) return fail(error, "No pixel buffer.");
  AVFrame *frame = av_frame_clone(frameOf(buffer));
  if (!frame) return fail(error, "Out of memory for a frame.");
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    std::string why = !m.failure.empty() ? m.failure
                      : !m.started       ? "The movie is not being written."
                      : m.finishing      ? "The movie is being finished."
                                         : "";
    if (!why.empty()) {
      av_frame_free(&frame);
      return fail(error, why);
    }
    m.pending.push_back({frame, pts});
  }
  m.wake.notify_one();
  return true;
}

bool ZelMovieWriter::finishWriting(std::string *error) {
  Impl &m = *impl_;
  if (!m.finished) {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      m.finishing = true;
      if (!m.started && m.failure.empty()) m.failure = "The movie was never started.";
    }
    m.wake.notify_one();
    if (m.encoder.joinable()) m.encoder.join();
    m.finished = true;
    std::lock_guard<std::mutex> lock(m.mutex);
    m.completed = m.failure.empty();
  }
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.completed) return fail(error, m.failure);
  return true;
}

int64_t ZelMovieWriter::writtenFrameCount() const { return impl_->written.load(); }

void ZelMovieWriter::setEncodingPausedForTesting(bool paused) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->paused = paused;
  }
  impl_->wake.notify_one();
}
