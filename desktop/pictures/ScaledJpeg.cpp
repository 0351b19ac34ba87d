#include "ScaledJpeg.h"

#include <cstdio> // jpeglib.h needs FILE
#include <csetjmp>
#include <jpeglib.h>

#include <QIODevice>

namespace {

// libjpeg reports a fault by calling error_exit, which must not return: it jumps back to the decode.
struct JpegFault {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void leaveDecode(j_common_ptr info) {
    auto *fault = reinterpret_cast<JpegFault *>(info->err);
    fault->manager.format_message(info, fault->message);
    std::longjmp(fault->back, 1);
}

// Warnings (a picture cut short, its data corrupt) are counted, not printed: the picture is damaged.
void countWarnings(j_common_ptr info, int level) {
    if (level < 0)
        ++info->err->num_warnings;
}

// The file comes to libjpeg a block at a time, so that a large photo is never held whole.
struct DeviceSource {
    jpeg_source_mgr manager;
    QIODevice *device;
    JOCTET *block;
    bool failed; // the device could not be read
};

constexpr qint64 kBlockBytes = 64 * 1024;

void startSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr info) {
    auto *source = reinterpret_cast<DeviceSource *>(info->src);
    const qint64 got = source->device->read(reinterpret_cast<char *>(source->block), kBlockBytes);
    source->manager.next_input_byte = source->block;
    if (got > 0) {
        source->manager.bytes_in_buffer = size_t(got);
        return TRUE;
    }
    // At the end, as libjpeg's own sources do: an end marker, so that a picture cut short still shows.
    source->failed = got < 0;
    source->block[0] = 0xFF;
    source->block[1] = JPEG_EOI;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
}

void skipSource(j_decompress_ptr info, long count) {
    jpeg_source_mgr *manager = info->src;
    if (count <= 0)
        return;
    while (count > long(manager->bytes_in_buffer)) {
        count -= long(manager->bytes_in_buffer);
        fillSource(info);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= size_t(count);
}

void endSource(j_decompress_ptr) {}

// The source lives in libjpeg's own pool, freed with the decoder.
void readFrom(j_decompress_ptr info, QIODevice *device) {
    auto *source = static_cast<DeviceSource *>(
        info->mem->alloc_small(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(DeviceSource)));
    source->block = static_cast<JOCTET *>(
        info->mem->alloc_small(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, size_t(kBlockBytes)));
    source->device = device;
    source->failed = false;
    source->manager.init_source = startSource;
    source->manager.fill_input_buffer = fillSource;
    source->manager.skip_input_data = skipSource;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = endSource;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
    info->src = &source->manager;
}

int eighthsFor(QSize stored, QSize atLeast) {
    const auto enough = [&](int n) {
        return (stored.width() * n + 7) / 8 >= atLeast.width() &&
               (stored.height() * n + 7) / 8 >= atLeast.height();
    };
    int n = 1;
    while (n < 8 && !enough(n))
        ++n;
    return n;
}

// CMYK as Adobe's programs write it (inverted): to RGB32.
void cmykToRgb(const JSAMPLE *cmyk, int width, QRgb *rgb) {
    for (int x = 0; x < width; ++x, cmyk += 4) {
        const int k = cmyk[3];
        rgb[x] = qRgb(cmyk[0] * k / 255, cmyk[1] * k / 255, cmyk[2] * k / 255);
    }
}

// The decode proper; only plain data lives in this frame, so the jump back skips no destructor.
bool decode(jpeg_decompress_struct *info, JpegFault *fault, QIODevice *device, QSize atLeast,
            qint64 memoryLimit, QImage *picture) {
    if (setjmp(fault->back))
        return false;
    info->mem->max_memory_to_use = long(memoryLimit);
    readFrom(info, device);
    jpeg_read_header(info, TRUE);
    info->scale_num = unsigned(eighthsFor(QSize(int(info->image_width), int(info->image_height)), atLeast));
    info->scale_denom = 8;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA; // BGRA bytes are RGB32 on this machine
    jpeg_start_decompress(info);
    *picture = QImage(int(info->output_width), int(info->output_height), QImage::Format_RGB32);
    if (picture->isNull()) {
        std::snprintf(fault->message, sizeof fault->message, "there is not enough memory for it");
        return false;
    }
    // libjpeg's own pool holds the CMYK row: freed with the decoder, however the decode ends.
    JSAMPARRAY cmykRow = cmyk ? info->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                        info->output_width * 4, 1)
                              : nullptr;
    while (info->output_scanline < info->output_height) {
        QRgb *line = reinterpret_cast<QRgb *>(picture->scanLine(int(info->output_scanline)));
        JSAMPROW row = cmyk ? cmykRow[0] : reinterpret_cast<JSAMPROW>(line);
        jpeg_read_scanlines(info, &row, 1);
        if (cmyk)
            cmykToRgb(row, int(info->output_width), line);
    }
    jpeg_finish_decompress(info);
    return !reinterpret_cast<DeviceSource *>(info->src)->failed;
}

} // namespace

bool ReadScaledJpeg(QIODevice *device, QSize atLeast, qint64 memoryLimit, QImage *picture, bool *damaged,
                    QString *error) {
    *damaged = false;
    if (!device->seek(0)) {
        *error = device->errorString();
        return false;
    }
    jpeg_decompress_struct info;
    JpegFault fault;
    info.err = jpeg_std_error(&fault.manager);
    fault.manager.error_exit = leaveDecode;
    fault.manager.emit_message = countWarnings;
    fault.message[0] = 0;
    jpeg_create_decompress(&info);
    const bool decoded = decode(&info, &fault, device, atLeast, memoryLimit, picture);
    *damaged = decoded && fault.manager.num_warnings > 0;
    jpeg_destroy_decompress(&info);
    if (decoded && !*damaged)
        return true;
    *picture = QImage();
    if (!*damaged)
        *error = fault.message[0] ? QString::fromLocal8Bit(fault.message)
                                  : device->errorString(); // the only other way a decode ends early
    return false;
}
