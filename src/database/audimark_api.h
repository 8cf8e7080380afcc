/*
 * Describes a C library purely as function pointer types, so including it adds no link-time
 * dependency and the caller has to obtain the addresses itself. Most calls take a session number
 * first, while those that work on a block take the block number instead.
 */
#pragma once

// The entry points of the audimark client library, all with the C calling convention:
// handles and integers are 32-bit, texts zero-terminated 8-bit strings.

#include <cstdint>

extern "C" {

// A function passed here must have exactly this signature; the untyped pointer lets it reach its
// own object without a global.
typedef void (*TAmCallback)(std::int32_t value, std::int32_t event, void* userData);

typedef std::int32_t (*TAmGetLibVersion)();
typedef std::int32_t (*TAmNotifyMessage)(std::int32_t session, std::int32_t message);
typedef std::int32_t (*TAmNew)();
typedef std::int32_t (*TAmRequestLibVersion)(std::int32_t session, std::int32_t version);
typedef std::int32_t (*TAmDelete)(std::int32_t session);
typedef std::int32_t (*TAmSetCredentials)(std::int32_t session, const char* user, const char* password);
typedef std::int32_t (*TAmGetCredentials)(std::int32_t session, char* user, char* password);
typedef std::int32_t (*TAmGetStatus)(std::int32_t session);
// The name length and count returned here are the values TAmGetRadios takes, so its arrays can be
// sized beforehand.
typedef std::int32_t (*TAmGetRadioParams)(std::int32_t session, std::int32_t* nameLength, std::int32_t* count);
typedef std::int32_t (*TAmGetRadios)(std::int32_t session, char** names, std::int32_t nameLength, std::int32_t* ids,
                                     std::int32_t count);
typedef std::int32_t (*TAmSetCallback)(std::int32_t session, TAmCallback callback, void* userData, std::int32_t mode);
typedef std::int32_t (*TAmNewBlock)(std::int32_t session, std::int32_t radio, std::int32_t flags);
typedef std::int32_t (*TAmDeleteBlock)(std::int32_t block);
typedef std::int32_t (*TAmGetBlockStatus)(std::int32_t block);
typedef std::int32_t (*TAmReadBlock)(std::int32_t block, void* destination, std::int32_t size);
typedef std::int32_t (*TAmRegisterBlock)(std::int32_t block, const char* player);
typedef std::int32_t (*TAmGetBlockBytes)(std::int32_t block);
typedef std::int32_t (*TAmGetBlockMillisecs)(std::int32_t block);

} // extern "C"
