#pragma once
// The 16-bit result codes of the movie layer. The system's classes compare against these exact
// numbers (a cancelled export answers -128, a source at its end -39), so they keep the values of
// the platform they were written for.
#include <cstdint>

namespace tq::ResultCode {

constexpr int16_t NoError = 0;
constexpr int16_t IOError = -36;
constexpr int16_t EndOfFile = -39;             // a source has no more data
constexpr int16_t FileNotFound = -43;
constexpr int16_t FileBusy = -47;
constexpr int16_t ParameterError = -50;
constexpr int16_t OutOfMemory = -108;
constexpr int16_t UserCancelled = -128;
constexpr int16_t InvalidMovie = -2010;
constexpr int16_t NotThreadSafe = -2098;       // component asked to run off the main thread
constexpr int16_t CannotFindAtom = -2150;
constexpr int16_t NotLeafAtom = -2151;
constexpr int16_t AtomIndexInvalid = -2153;
constexpr int16_t DuplicateAtomTypeAndID = -2154;
constexpr int16_t InvalidAtom = -2155;
constexpr int16_t InvalidAtomContainer = -2156;
constexpr int16_t CodecError = -8960;

} // namespace tq::ResultCode
