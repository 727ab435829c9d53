#pragma once
// Reads a movie back through libavformat and libavcodec, for the recording tests.

#include <stdint.h>

#include <string>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct ZelMovieReadback {
  bool opened = false;
  std::string format;  // the demuxer's names
  std::string codec;
  int width = 0, height = 0;
  AVRational timeBase{0, 1};
  std::vector<int64_t> pts;  // of every packet, in the stream's time base
  // Decoded frames as RGB24, top row first (only when asked for).
  std::vector<std::vector<uint8_t>> rgb;

  // The colour at (x, y), y from the top.
  const uint8_t *pixel(size_t frame, int x, int y) const { return &rgb[frame][(size_t(y) * width + x) * 3]; }
};

inline ZelMovieReadback ZelMovie_read(const std::string &path, bool decode = false) {
  ZelMovieReadback r;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return r;
  if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
    avformat_close_input(&format);
    return r;
  }
  r.opened = true;
  r.format = format->iformat->name;
  AVStream *stream = format->streams[0];
  r.codec = avcodec_get_name(stream->codecpar->codec_id);
  r.width = stream->codecpar->width;
  r.height = stream->codecpar->height;
  r.timeBase = stream->time_base;

  AVCodecContext *decoder = nullptr;
  SwsContext *scaler = nullptr;
  AVFrame *frame = av_frame_alloc();
  if (decode) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    avcodec_open2(decoder, codec, nullptr);
  }
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      scaler = sws_getCachedContext(scaler, frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                                    frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
      // The scaler's vector code writes whole aligned blocks, past the end of a tight row: scale into
      // padded rows, then keep the tight ones.
      size_t row = size_t(frame->width) * 3, padded = (row + 63) / 64 * 64;
      std::vector<uint8_t> scaled(padded * (frame->height + 1));
      uint8_t *planes[1] = {scaled.data()};
      int strides[1] = {int(padded)};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      std::vector<uint8_t> rgb(row * frame->height);
      for (int y = 0; y < frame->height; ++y) memcpy(rgb.data() + y * row, scaled.data() + y * padded, row);
      r.rgb.push_back(std::move(rgb));
    }
  };
  AVPacket *packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    r.pts.push_back(packet->pts);
    if (decoder && avcodec_send_packet(decoder, packet) == 0) receive();
    av_packet_unref(packet);
  }
  if (decoder) {
    avcodec_send_packet(decoder, nullptr);
    receive();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  sws_freeContext(scaler);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return r;
}
