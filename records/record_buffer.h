// A record buffer: the raw bytes of one record of a BBS file, and typed access
// to a field by its place in the record. Every byte a field table does not
// name is carried through untouched when the record is written back whole.
#ifndef TARN_RECORDS_RECORD_BUFFER_H_
#define TARN_RECORDS_RECORD_BUFFER_H_

#include <array>
#include <cstdint>
#include <string>

#include "tarn/records/coding.h"

namespace tarn {

template <int N>
struct RecordBuffer {
  static constexpr int kLength = N;
  std::array<uint8_t, N> Bytes{};

  uint8_t* data() { return Bytes.data(); }
  const uint8_t* data() const { return Bytes.data(); }
  void Clear() { Bytes.fill(0); }
  friend bool operator==(const RecordBuffer&, const RecordBuffer&) = default;
};

struct TextField {
  int Offset;
  int Width;
};

struct Int16Field {
  int Offset;
};

struct Int32Field {
  int Offset;
};

struct ByteField {
  int Offset;
};

// Whether a field lies wholly inside a record of `length` bytes. The record
// tables check each of their fields with it at compile time.
constexpr bool LiesInside(TextField field, int length) {
  return field.Offset >= 0 && field.Width >= 0 && field.Offset + field.Width <= length;
}
constexpr bool LiesInside(Int16Field field, int length) {
  return field.Offset >= 0 && field.Offset + 2 <= length;
}
constexpr bool LiesInside(Int32Field field, int length) {
  return field.Offset >= 0 && field.Offset + 4 <= length;
}
constexpr bool LiesInside(ByteField field, int length) {
  return field.Offset >= 0 && field.Offset + 1 <= length;
}
template <typename... Fields>
constexpr bool AllLieInside(int length, Fields... fields) {
  return (LiesInside(fields, length) && ...);
}

template <int N>
std::string GetField(const RecordBuffer<N>& record, TextField field) {
  return coding::DecodeText(record.data() + field.Offset, field.Width);
}

template <int N>
void SetField(RecordBuffer<N>& record, TextField field, const std::string& text) {
  coding::EncodeText(record.data() + field.Offset, field.Width, text);
}

template <int N>
int16_t GetField(const RecordBuffer<N>& record, Int16Field field) {
  return coding::DecodeFixed16(record.data() + field.Offset);
}

template <int N>
void SetField(RecordBuffer<N>& record, Int16Field field, int16_t value) {
  coding::EncodeFixed16(record.data() + field.Offset, value);
}

template <int N>
int32_t GetField(const RecordBuffer<N>& record, Int32Field field) {
  return coding::DecodeFixed32(record.data() + field.Offset);
}

template <int N>
void SetField(RecordBuffer<N>& record, Int32Field field, int32_t value) {
  coding::EncodeFixed32(record.data() + field.Offset, value);
}

template <int N>
uint8_t GetField(const RecordBuffer<N>& record, ByteField field) {
  return record.Bytes[static_cast<size_t>(field.Offset)];
}

template <int N>
void SetField(RecordBuffer<N>& record, ByteField field, uint8_t value) {
  record.Bytes[static_cast<size_t>(field.Offset)] = value;
}

// A record file's count of records: its length over the record length, rounded
// to nearest with halves to even (a trailing part of at least half a record
// counts, exactly half only when that makes the count even).
inline int64_t RoundedRecordCount(int64_t file_length, int64_t record_length) {
  const int64_t whole = file_length / record_length;
  const int64_t twice_rest = 2 * (file_length % record_length);
  if (twice_rest > record_length || (twice_rest == record_length && whole % 2 == 1)) {
    return whole + 1;
  }
  return whole;
}

// The same count kept in a 16-bit count, as the start-up loader and the Fido
// loaders keep theirs: a file of more records than that counts as 32767.
inline int16_t RoundedRecordCount16(int64_t file_length, int64_t record_length) {
  const int64_t count = RoundedRecordCount(file_length, record_length);
  return static_cast<int16_t>(count > INT16_MAX ? INT16_MAX : count);
}

}  // namespace tarn

#endif  // TARN_RECORDS_RECORD_BUFFER_H_
