#include "support/DeflateTokens.h"

#include <array>
#include <map>
#include <stdexcept>
#include <utility>

namespace talve_test {

namespace {

// Bits in deflate's order: least significant first within each byte.
class BitSource {
public:
    BitSource(const uint8_t* bytes, size_t byteCount) : data(bytes), size(byteCount) {}
    unsigned Bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= size) throw std::runtime_error("stream ends early");
            v |= ((data[pos / 8] >> (pos % 8)) & 1u) << i;
        }
        return v;
    }
    size_t Position() const { return pos; }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

// The canonical code of a list of code lengths, decoded a bit at a time.
class Huffman {
public:
    explicit Huffman(const std::vector<unsigned>& lengths) {
        std::array<unsigned, 16> count{}, next{};
        for (unsigned l : lengths) ++count[l];
        count[0] = 0;
        for (unsigned bits = 1, code = 0; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s]) symbols[{lengths[s], next[lengths[s]]++}] = s;
    }
    unsigned Decode(BitSource& in) const {
        for (unsigned length = 1, code = 0; length < 16; ++length) {
            code = code << 1 | in.Bits(1);
            auto it = symbols.find({length, code});
            if (it != symbols.end()) return it->second;
        }
        throw std::runtime_error("no such code");
    }

private:
    std::map<std::pair<unsigned, unsigned>, unsigned> symbols;
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const Token& t) {
    if (t.kind == Token::Literal) return os << "lit " << t.value;
    if (t.kind == Token::Match) return os << "match " << t.value << "@" << t.distance;
    return os << "end";
}

DeflateBlock ReadDynamicBlock(const std::vector<uint8_t>& zlib) {
    static constexpr unsigned kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr unsigned kDistBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    static constexpr unsigned kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    static constexpr unsigned kOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (zlib.size() < 2) throw std::runtime_error("no zlib header");
    DeflateBlock block;
    BitSource in(zlib.data() + 2, zlib.size() - 2);
    if (in.Bits(1) != 1 || in.Bits(2) != 2) throw std::runtime_error("not a final dynamic block");
    const unsigned hlit = in.Bits(5) + 257, hdist = in.Bits(5) + 1, hclen = in.Bits(4) + 4;
    std::vector<unsigned> clLengths(19, 0);
    for (unsigned i = 0; i < hclen; ++i) clLengths[kOrder[i]] = in.Bits(3);
    const Huffman clCode(clLengths);
    std::vector<unsigned> lengths;
    while (lengths.size() < hlit + hdist) {
        const unsigned s = clCode.Decode(in);
        if (s < 16) lengths.push_back(s);
        else if (s == 16) {
            if (lengths.empty()) throw std::runtime_error("repeat with nothing before it");
            lengths.insert(lengths.end(), 3 + in.Bits(2), lengths.back());
        } else lengths.insert(lengths.end(), s == 17 ? 3 + in.Bits(3) : 11 + in.Bits(7), 0u);
    }
    block.literalLengths.assign(lengths.begin(), lengths.begin() + hlit);
    block.distanceLengths.assign(lengths.begin() + hlit, lengths.end());
    block.headerBits = in.Position();
    const Huffman litCode(block.literalLengths), distCode(block.distanceLengths);
    for (;;) {
        const unsigned s = litCode.Decode(in);
        if (s < 256) {
            block.tokens.push_back(Lit(s));
            block.output.push_back(static_cast<uint8_t>(s));
        } else if (s == 256) {
            block.tokens.push_back(kEnd);
            break;
        } else {
            if (s > 285) throw std::runtime_error("no such length symbol");
            const unsigned length = kLengthBase[s - 257] + in.Bits(kLengthExtra[s - 257]);
            const unsigned d = distCode.Decode(in);
            if (d >= 16) throw std::runtime_error("distance beyond this reader's window");
            const unsigned distance = kDistBase[d] + in.Bits(kDistExtra[d]);
            if (distance > block.output.size()) throw std::runtime_error("match before the stream's start");
            block.tokens.push_back({Token::Match, length, distance});
            for (unsigned i = 0; i < length; ++i) block.output.push_back(block.output[block.output.size() - distance]);
        }
    }
    const size_t pad = (8 - in.Position() % 8) % 8;
    block.paddingBits = in.Bits(static_cast<unsigned>(pad));
    block.afterBlock.assign(zlib.begin() + 2 + static_cast<std::ptrdiff_t>(in.Position() / 8), zlib.end());
    return block;
}

}  // namespace talve_test
