// A small deflate token reader, written from the deflate format: it reads the Huffman tables out
// of the stream itself and lists the literals and matches a coder chose, so a test can say how
// runs were coded, not only that the stream inflates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace talve_test {

struct Token {
    enum Kind { Literal, Match, EndOfBlock } kind;
    unsigned value;     // literal byte or match length
    unsigned distance;  // matches only
    bool operator==(const Token&) const = default;
};
inline Token Lit(unsigned v) { return {Token::Literal, v, 0}; }
inline Token Match4(unsigned length) { return {Token::Match, length, 4}; }
inline constexpr Token kEnd{Token::EndOfBlock, 0, 0};

std::ostream& operator<<(std::ostream& os, const Token& t);

struct DeflateBlock {
    std::vector<unsigned> literalLengths;  // code lengths of the literal/length alphabet
    std::vector<unsigned> distanceLengths;
    size_t headerBits = 0;  // from the block's first bit to the first coded symbol
    std::vector<Token> tokens;
    std::vector<uint8_t> output;
    std::vector<uint8_t> afterBlock;  // bytes after the end-of-block code, from the next byte on
    unsigned paddingBits = 0;         // value of the bits between end-of-block and the byte boundary
};

// One final dynamic-Huffman block after a two-byte zlib header; throws std::runtime_error when
// the stream is anything else or ends early.
DeflateBlock ReadDynamicBlock(const std::vector<uint8_t>& zlib);

}  // namespace talve_test
