/*
 * Turns a queue of named entries into the bytes of one zip archive. Adding an entry only stores
 * it; building compresses the queue and lays out the prefix, each local header with its data, the
 * central directory and the end record in one growing string. The queue is left unchanged, so a
 * writer can be built again or extended. Positions reported to the caller count from the first
 * built byte, while those written into the archive leave out the prefix. The patch helpers work on
 * the finished bytes and do not recompute anything.
 */
#include "tools/zipwriter/zipwriter.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace zipwriter {

namespace {

void Append16(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void Append32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}   // namespace

// Overwrites in place and never grows the string: at() throws std::out_of_range when a byte lies
// past the end.
void Put16(std::string &bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<char>(value & 0xff);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void Put32(std::string &bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t Crc32(const std::string &data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    return static_cast<uint32_t>(crc);
}

std::string Deflate(const std::string &data, int level) {
    z_stream zs{};
    // Negative window bits select raw deflate, without zlib's wrapper and its checksum. The CRC
    // stored in the zip records covers the data instead.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out;
    // deflateBound gives the worst case for these settings, so it must follow deflateInit2. With
    // that much room a single Z_FINISH call completes the stream, and any other result is an
    // error.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&zs, Z_FINISH);
    if (r != Z_STREAM_END) {
        // z_stream has no destructor; its internal state must be released before the throw.
        deflateEnd(&zs);
        throw std::runtime_error("deflate failed");
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void ZipWriter::add(const std::string &name, const std::string &data, EntryOptions options) {
    entries_.push_back({name, data, options});
}

std::string ZipWriter::build(Layout *layout) const {
    std::string out = prefix_;
    Layout local;
    std::vector<std::string> compressed;
    for (const Entry &e : entries_) {
        EntryLayout el;
        el.name = e.name;
        std::string body = e.options.method == Method::Deflated ? Deflate(e.data) : e.data;
        // The CRC covers the original data, not the compressed body, for both methods.
        el.crc = Crc32(e.data);
        el.compressedSize = static_cast<uint32_t>(body.size());
        el.uncompressedSize = static_cast<uint32_t>(e.data.size());
        el.localHeaderOffset = static_cast<uint32_t>(out.size());
        uint16_t flags = e.options.dataDescriptor ? 8 : 0;
        Append32(out, 0x04034b50);
        Append16(out, 20);
        Append16(out, flags);
        Append16(out, static_cast<uint16_t>(e.options.method));
        Append16(out, e.options.dosTime);
        Append16(out, e.options.dosDate);
        // With a descriptor the real values follow the data instead. The central directory carries
        // them in either case.
        Append32(out, e.options.dataDescriptor ? 0 : el.crc);
        Append32(out, e.options.dataDescriptor ? 0 : el.compressedSize);
        Append32(out, e.options.dataDescriptor ? 0 : el.uncompressedSize);
        Append16(out, static_cast<uint16_t>(e.name.size()));
        Append16(out, 0);
        out += e.name;
        // The extra field is empty, so data starts 30 header bytes plus the name after the local
        // header. With no prefix and a first entry "a.txt", that is offset 35.
        el.dataOffset = static_cast<uint32_t>(out.size());
        out += body;
        if (e.options.dataDescriptor) {
            Append32(out, 0x08074b50);
            Append32(out, el.crc);
            Append32(out, el.compressedSize);
            Append32(out, el.uncompressedSize);
        }
        local.entries.push_back(el);
    }
    local.centralOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < entries_.size(); i++) {
        const Entry &e = entries_[i];
        // A reference, so the central offset lands in the layout. Both loops walk entries_ in the
        // same order, which keeps the indexes paired.
        EntryLayout &el = local.entries[i];
        el.centralHeaderOffset = static_cast<uint32_t>(out.size());
        Append32(out, 0x02014b50);
        Append16(out, 20);
        Append16(out, 20);
        Append16(out, e.options.dataDescriptor ? 8 : 0);
        Append16(out, static_cast<uint16_t>(e.options.method));
        Append16(out, e.options.dosTime);
        Append16(out, e.options.dosDate);
        Append32(out, el.crc);
        Append32(out, el.compressedSize);
        Append32(out, el.uncompressedSize);
        Append16(out, static_cast<uint16_t>(e.name.size()));
        Append16(out, 0);
        Append16(out, 0);
        Append16(out, 0);
        Append16(out, 0);
        Append32(out, 0);
        // Offsets in the central directory count from the archive start, not the prefix.
        Append32(out, el.localHeaderOffset - static_cast<uint32_t>(prefix_.size()));
        out += e.name;
    }
    local.centralSize = static_cast<uint32_t>(out.size()) - local.centralOffset;
    local.endRecordOffset = static_cast<uint32_t>(out.size());
    uint16_t count = static_cast<uint16_t>(entries_.size());
    Append32(out, 0x06054b50);
    Append16(out, thisDisk_);
    Append16(out, centralDisk_);
    // The separate flag lets a caller force a count of 0, which could not be told from "not set"
    // otherwise.
    Append16(out, entriesHereSet_ ? entriesHere_ : count);
    Append16(out, count);
    Append32(out, local.centralSize);
    // With a prefix of 100 bytes and the directory at 160 in the string, 60 is stored.
    Append32(out, local.centralOffset - static_cast<uint32_t>(prefix_.size()));
    Append16(out, static_cast<uint16_t>(comment_.size()));
    out += comment_;
    if (layout) *layout = local;
    return out;
}

bool ZipWriter::writeFile(const std::string &path, Layout *layout) const {
    // Building comes before opening: if compression throws, an existing file has not been
    // truncated yet.
    std::string bytes = build(layout);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}   // namespace zipwriter
