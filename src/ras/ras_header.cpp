/*
 * Decodes the fixed header from raw bytes and refuses a picture whose row count does not fit a
 * signed 32-bit height. The check and the error text both use the exact 64-bit product.
 */
#include "ras/ras_header.h"

#include <limits>
#include <string>

#include "base/error.h"
#include "base/little_endian.h"

namespace tolvane {
namespace {

constexpr std::size_t kFactorAOffset = 3;
constexpr std::size_t kWidthOffset = 5;
constexpr std::size_t kFactorBOffset = 7;
constexpr std::size_t kSpareWordOffset = 9;

// One factor is widened first, because 65535 * 65535 = 4294836225 would overflow the int that
// 16-bit values promote to.
std::uint64_t RowsOf(const RasHeader::Bytes& bytes) {
  return std::uint64_t{get_u16le(&bytes[kFactorBOffset])} * get_u16le(&bytes[kFactorAOffset]);
}

}  // namespace

bool RasHeader::Decodes(const Bytes& bytes) {
  // Factors 65535 and 32768 give 2147450880 rows and pass; 65535 and 32769 give 2147516415 and are
  // refused.
  return RowsOf(bytes) <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

RasHeader RasHeader::Decode(const Bytes& bytes) {
  RasHeader header;
  header.factor_a = get_u16le(&bytes[kFactorAOffset]);
  header.width = get_u16le(&bytes[kWidthOffset]);
  header.factor_b = get_u16le(&bytes[kFactorBOffset]);
  header.spare_word = get_u16le(&bytes[kSpareWordOffset]);

  const std::uint64_t rows = RowsOf(bytes);
  if (!Decodes(bytes)) {
    throw Error("Picture too large: a height of " + std::to_string(rows) +
                " rows is more than 2147483647");
  }
  header.height = static_cast<std::int32_t>(rows);
  return header;
}

RasHeader ReadRasHeader(ByteSource& source) {
  RasHeader::Bytes raw{};
  source.Read(raw.data(), raw.size());
  return RasHeader::Decode(raw);
}

}  // namespace tolvane
