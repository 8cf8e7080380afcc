// The standard units' routines: strings, conversions, math, dates and the date utilities.
#include "scripting/pascal/stdlib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace ondavera::pascal {

using namespace runtime;

namespace {

// Provides the standard units for scripts: a Pascal declaration text and the native functions
// behind its routines. StandardUnitText hands out the declarations, and AddStandardLibrary binds
// the functions by name, so names, parameter order and enum order must match between the two. The
// lambdas unpack their arguments and leave the work to the helpers above them or to the shared
// ones in runtime. Dates are doubles counting days from 1899-12-30, split by Decode and put
// together by Combine. The random generator is the only state that lasts between calls.
constexpr double kMsPerDay = 86400000.0;

// Several natives rely on details of this text. The order of TReplaceFlag gives the bit numbers
// StringReplace tests, the order of TFloatFormat gives the case numbers in FloatToStrFText, and
// defaults such as Offset = 1 stand for arguments that the natives read unconditionally.
constexpr const char* kStandardUnit = R"(
type
  TReplaceFlag = (rfReplaceAll, rfIgnoreCase);
  TReplaceFlags = set of TReplaceFlag;
  TFloatFormat = (ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency);
  TDuplicates = (dupIgnore, dupAccept, dupError);
  PAnsiChar = string;
  PChar = string;
  WideString = string;
  NativeInt = Int64;
  TStream = class(TObject)
    function Read(var Buffer: string; Count: Integer): Integer;
    function Write(const Buffer: string; Count: Integer): Integer;
    function Seek(Offset: Int64; Origin: TSeekOrigin): Int64;
    function CopyFrom(Source: TStream; Count: Int64): Int64;
    property Position: Int64 read write;
    property Size: Int64 read write;
  end;
  TFileStream = class(TStream)
    constructor Create(const AFileName: string; Mode: Word; Rights: Cardinal = 0);
    procedure SetSize(NewSize: Int64);
    property FileName: string read;
  end;
  TMemoryStream = class(TStream)
    constructor Create;
    procedure Clear;
    procedure SetSize(NewSize: Int64);
    procedure LoadFromFile(const FileName: string);
    procedure SaveToFile(const FileName: string);
  end;
  TStringStream = class(TStream)
    constructor Create(const AString: string);
    function ReadString(Count: Integer): string;
    procedure WriteString(const AString: string);
    property DataString: string read;
  end;
  TList = class(TObject)
    constructor Create;
    function Add(Item: TObject): Integer;
    procedure Clear;
    procedure Delete(Index: Integer);
    procedure Exchange(Index1, Index2: Integer);
    function IndexOf(Item: TObject): Integer;
    procedure Insert(Index: Integer; Item: TObject);
    function Remove(Item: TObject): Integer;
    function Extract(Item: TObject): TObject;
    function First: TObject;
    function Last: TObject;
    procedure Move(CurIndex, NewIndex: Integer);
    property Count: Integer read;
    property Items[Index: Integer]: TObject read write; default;
  end;
  TStrings = class(TObject)
    function Add(const S: string): Integer;
    procedure Append(const S: string);
    function AddPair(const Name, Value: string): TStrings;
    function AddObject(const S: string; AObject: TObject): Integer;
    procedure InsertObject(Index: Integer; const S: string; AObject: TObject);
    function IndexOfObject(AObject: TObject): Integer;
    procedure BeginUpdate;
    procedure EndUpdate;
    procedure AddStrings(Strings: TStrings);
    procedure Assign(Source: TStrings);
    procedure Clear;
    procedure Delete(Index: Integer);
    procedure Exchange(Index1, Index2: Integer);
    procedure Insert(Index: Integer; const S: string);
    procedure Move(CurIndex, NewIndex: Integer);
    function IndexOf(const S: string): Integer;
    function IndexOfName(const Name: string): Integer;
    function Get(Index: Integer): string;
    procedure LoadFromFile(const FileName: string);
    procedure SaveToFile(const FileName: string);
    procedure LoadFromStream(Stream: TStream);
    procedure SaveToStream(Stream: TStream);
    property Count: Integer read;
    property Text: string read write;
    property CommaText: string read write;
    property DelimitedText: string read write;
    property Delimiter: Char read write;
    property QuoteChar: Char read write;
    property StrictDelimiter: Boolean read write;
    property NameValueSeparator: Char read write;
    property Strings[Index: Integer]: string read write; default;
    property Names[Index: Integer]: string read;
    property ValueFromIndex[Index: Integer]: string read write;
    property Values[const Name: string]: string read write;
    property Objects[Index: Integer]: TObject read write;
  end;
  TStringList = class(TStrings)
    constructor Create;
    procedure Sort;
    procedure CustomSort(Compare: TStringListSortCompare);
    function Find(const S: string; var Index: Integer): Boolean;
    property Sorted: Boolean read write;
    property CaseSensitive: Boolean read write;
    property Duplicates: TDuplicates read write;
  end;

  TStringListSortCompare = function(List: TStringList; Index1, Index2: Integer): Integer;

const
  MaxInt = 2147483647;
  fmCreate = 65280;
  fmOpenRead = 0;
  fmOpenWrite = 1;
  fmOpenReadWrite = 2;
  fmShareCompat = 0;
  fmShareExclusive = 16;
  fmShareDenyWrite = 32;
  fmShareDenyRead = 48;
  fmShareDenyNone = 64;
  HoursPerDay = 24;
  MinsPerDay = 1440;
  SecsPerDay = 86400;
  MSecsPerDay = 86400000;

function TrimLeft(const S: string): string;
function TrimRight(const S: string): string;
function StringOfChar(Ch: Char; Count: Integer): string;
function DupeString(const AText: string; ACount: Integer): string;
function IntToHex(Value: Int64; Digits: Integer): string;
function StringReplace(const S, OldPattern, NewPattern: string; Flags: TReplaceFlags): string;
function AnsiUpperCase(const S: string): string;
function AnsiLowerCase(const S: string): string;
function UpCase(Ch: Char): Char;
function QuotedStr(const S: string): string;
function AnsiQuotedStr(const S: string; Quote: Char): string;
function AnsiDequotedStr(const S: string; AQuote: Char): string;
function CompareStr(const S1, S2: string): Integer;
function CompareText(const S1, S2: string): Integer;
function AnsiCompareStr(const S1, S2: string): Integer;
function AnsiCompareText(const S1, S2: string): Integer;
function SameStr(const S1, S2: string): Boolean;
function SameText(const S1, S2: string): Boolean;
function AnsiSameText(const S1, S2: string): Boolean;
function AnsiPos(const SubStr, S: string): Integer;
function PosEx(const SubStr, S: string; Offset: Integer = 1): Integer;
function LeftStr(const AText: string; ACount: Integer): string;
function RightStr(const AText: string; ACount: Integer): string;
function MidStr(const AText: string; AStart, ACount: Integer): string;
function ReverseString(const AText: string): string;
function ContainsStr(const AText, ASubText: string): Boolean;
function ContainsText(const AText, ASubText: string): Boolean;
function StartsStr(const ASubText, AText: string): Boolean;
function StartsText(const ASubText, AText: string): Boolean;
function EndsStr(const ASubText, AText: string): Boolean;
function EndsText(const ASubText, AText: string): Boolean;
function AnsiStartsStr(const ASubText, AText: string): Boolean;
function AnsiStartsText(const ASubText, AText: string): Boolean;
function AnsiEndsStr(const ASubText, AText: string): Boolean;
function AnsiEndsText(const ASubText, AText: string): Boolean;
function AnsiContainsStr(const AText, ASubText: string): Boolean;
function AnsiContainsText(const AText, ASubText: string): Boolean;
function LastDelimiter(const Delimiters, S: string): Integer;
function IsDelimiter(const Delimiters, S: string; Index: Integer): Boolean;

function StrToInt64(const S: string): Int64;
function StrToInt64Def(const S: string; Default: Int64): Int64;
function TryStrToInt(const S: string; out Value: Integer): Boolean;
function TryStrToInt64(const S: string; out Value: Int64): Boolean;
function StrToFloatDef(const S: string; Default: Double): Double;
function TryStrToFloat(const S: string; out Value: Double): Boolean;
function FloatToStrF(Value: Double; Format: TFloatFormat; Precision, Digits: Integer): string;
function FormatFloat(const Format: string; Value: Double): string;
function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string;
function StrToBool(const S: string): Boolean;
function StrToBoolDef(const S: string; Default: Boolean): Boolean;

function Sqrt(X: Double): Double;
function Sqr(X: Double): Double;
function Pi: Double;
function Sin(X: Double): Double;
function Cos(X: Double): Double;
function Tan(X: Double): Double;
function ArcSin(X: Double): Double;
function ArcCos(X: Double): Double;
function ArcTan(X: Double): Double;
function ArcTan2(Y, X: Double): Double;
function Exp(X: Double): Double;
function Ln(X: Double): Double;
function Log10(X: Double): Double;
function Log2(X: Double): Double;
function LogN(Base, X: Double): Double;
function Power(Base, Exponent: Double): Double;
function IntPower(Base: Double; Exponent: Integer): Double;
function Frac(X: Double): Double;
function Int(X: Double): Double;
function Ceil(X: Double): Integer;
function Floor(X: Double): Integer;
function Odd(X: Int64): Boolean;
function Sign(X: Double): Integer;
function IsNan(X: Double): Boolean;
function IsInfinite(X: Double): Boolean;
function InRange(Value, AMin, AMax: Int64): Boolean;
function EnsureRange(Value, AMin, AMax: Int64): Int64;
function SimpleRoundTo(Value: Double; Digits: Integer = -2): Double;
procedure Randomize;
function RandomRange(AFrom, ATo: Integer): Integer;

function DayOfWeek(DateTime: TDateTime): Word;
function IsLeapYear(Year: Word): Boolean;
function IncMonth(DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime;
function DateToStr(DateTime: TDateTime): string;
function TimeToStr(DateTime: TDateTime): string;
function DateTimeToStr(DateTime: TDateTime): string;
function StrToDate(const S: string): TDateTime;
function StrToTime(const S: string): TDateTime;
function StrToDateTime(const S: string): TDateTime;
function TryStrToDate(const S: string; out Value: TDateTime): Boolean;
function TryEncodeDate(Year, Month, Day: Word; out Date: TDateTime): Boolean;
function TryEncodeTime(Hour, Min, Sec, MSec: Word; out Time: TDateTime): Boolean;

function EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word): TDateTime;
procedure DecodeDateTime(AValue: TDateTime; out AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word);
function IsValidDate(AYear, AMonth, ADay: Word): Boolean;
function Today: TDateTime;
function Yesterday: TDateTime;
function Tomorrow: TDateTime;
function DateOf(AValue: TDateTime): TDateTime;
function TimeOf(AValue: TDateTime): TDateTime;
function YearOf(AValue: TDateTime): Word;
function MonthOf(AValue: TDateTime): Word;
function DayOf(AValue: TDateTime): Word;
function HourOf(AValue: TDateTime): Word;
function MinuteOf(AValue: TDateTime): Word;
function SecondOf(AValue: TDateTime): Word;
function MilliSecondOf(AValue: TDateTime): Word;
function DayOfTheWeek(AValue: TDateTime): Word;
function DayOfTheYear(AValue: TDateTime): Word;
function DaysInAMonth(AYear, AMonth: Word): Word;
function DaysInMonth(AValue: TDateTime): Word;
function DaysInAYear(AYear: Word): Word;
function StartOfTheDay(AValue: TDateTime): TDateTime;
function EndOfTheDay(AValue: TDateTime): TDateTime;
function StartOfTheMonth(AValue: TDateTime): TDateTime;
function EndOfTheMonth(AValue: TDateTime): TDateTime;
function IncYear(AValue: TDateTime; ANumberOfYears: Integer = 1): TDateTime;
function IncWeek(AValue: TDateTime; ANumberOfWeeks: Integer = 1): TDateTime;
function IncDay(AValue: TDateTime; ANumberOfDays: Integer = 1): TDateTime;
function IncHour(AValue: TDateTime; ANumberOfHours: Int64 = 1): TDateTime;
function IncMinute(AValue: TDateTime; ANumberOfMinutes: Int64 = 1): TDateTime;
function IncSecond(AValue: TDateTime; ANumberOfSeconds: Int64 = 1): TDateTime;
function IncMilliSecond(AValue: TDateTime; ANumberOfMilliSeconds: Int64 = 1): TDateTime;
function YearsBetween(const ANow, AThen: TDateTime): Integer;
function MonthsBetween(const ANow, AThen: TDateTime): Integer;
function DaysBetween(const ANow, AThen: TDateTime): Integer;
function HoursBetween(const ANow, AThen: TDateTime): Int64;
function MinutesBetween(const ANow, AThen: TDateTime): Int64;
function SecondsBetween(const ANow, AThen: TDateTime): Int64;
function MilliSecondsBetween(const ANow, AThen: TDateTime): Int64;
function IsSameDay(AValue, ABasis: TDateTime): Boolean;
function CompareDate(const A, B: TDateTime): Integer;
function CompareTime(const A, B: TDateTime): Integer;
function CompareDateTime(const A, B: TDateTime): Integer;
function IsPM(const AValue: TDateTime): Boolean;
function SameDate(const A, B: TDateTime): Boolean;
function SameTime(const A, B: TDateTime): Boolean;
function SameDateTime(const A, B: TDateTime): Boolean;
function WeekOf(const AValue: TDateTime): Word;
function WeekOfTheYear(const AValue: TDateTime): Word;
function StartOfTheWeek(const AValue: TDateTime): TDateTime;
function EndOfTheWeek(const AValue: TDateTime): TDateTime;
function StartOfTheYear(const AValue: TDateTime): TDateTime;
function EndOfTheYear(const AValue: TDateTime): TDateTime;
function DateTimeToUnix(const AValue: TDateTime): Int64;
function UnixToDateTime(const AValue: Int64): TDateTime;
)";

// ASCII letters only; every other byte is returned as it came.
char Up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Negative, zero or positive as in a byte-wise string order; the size of the number has no
// meaning. Case is ignored by folding to upper case, so "B" against "a" is 66 - 65 = 1, while with
// case it is 66 - 97 = -31.
int CompareBytes(std::string_view a, std::string_view b, bool ignoreCase) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so that bytes of 128 and up sort after the ASCII ones.
        const int x = static_cast<unsigned char>(ignoreCase ? Up(a[i]) : a[i]);
        const int y = static_cast<unsigned char>(ignoreCase ? Up(b[i]) : b[i]);
        if (x != y) {
            return x - y;
        }
    }
    // When the shorter text is the start of the longer one, the shorter sorts first: "abc" against
    // "abcd" gives -1.
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// Answers a zero-based offset or npos. An empty sub matches at from, so callers that treat that as
// not found must test for it first.
std::size_t Find(std::string_view text, std::string_view sub, std::size_t from, bool ignoreCase) {
    if (!ignoreCase) {
        return text.find(sub, from);
    }
    if (sub.size() > text.size()) {
        return std::string_view::npos;
    }
    // The sum on the left keeps the bound free of unsigned subtraction, which would wrap for a
    // short text.
    for (std::size_t i = from; i + sub.size() <= text.size(); ++i) {
        if (CompareBytes(text.substr(i, sub.size()), sub, true) == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The length test must come first, or the comparison would run on a cut-off piece. An empty sub is
// a prefix of everything.
bool StartsWith(std::string_view text, std::string_view sub, bool ignoreCase) {
    return sub.size() <= text.size() && CompareBytes(text.substr(0, sub.size()), sub, ignoreCase) == 0;
}

bool EndsWith(std::string_view text, std::string_view sub, bool ignoreCase) {
    // The same test protects the subtraction below it from wrapping when sub is the longer text.
    return sub.size() <= text.size() &&
           CompareBytes(text.substr(text.size() - sub.size()), sub, ignoreCase) == 0;
}

// The text `count` times, charged to the script's memory bound before the memory is taken.
Value Repeat(std::string_view text, std::int64_t count) {
    Value out = Value::MakeString("");
    // A zero or negative count gives an empty string, not an error.
    if (count <= 0 || text.empty()) {
        return out;
    }
    // Makes sure that the product of length and count cannot overflow. The sum is done by
    // division, and a count beyond the bound is reported as memory running out.
    if (static_cast<std::uint64_t>(count) > SIZE_MAX / 2 / text.size()) {
        throw std::bad_alloc();
    }
    // The full final length is given at once, so an oversized request is turned down before the
    // loop starts copying.
    std::string& s = out.MutableString(text.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        s += text;
    }
    return out;
}

// Doubles each quote inside the text, which is how Pascal writes one in a literal: O'Brien becomes
// 'O''Brien'.
std::string Quote(std::string_view s, char quote) {
    std::string out(1, quote);
    for (const char c : s) {
        out += c;
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

// Reverses Quote. Text that does not begin with the quote comes back unchanged, and whatever
// follows the closing quote is dropped, so 'ab'cd gives ab.
std::string Dequote(std::string_view s, char quote) {
    if (s.empty() || s[0] != quote) {
        return std::string(s);
    }
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            // Two quotes in a row stand for one in the text; a single one ends it.
            if (i + 1 < s.size() && s[i + 1] == quote) {
                out += quote;
                i += 2;
                continue;
            }
            return out; // the closing quote
        }
        out += s[i++];
    }
    return std::string(s); // never closed: as it was
}

// -1 gives FFFFFFFF, while a value below the 32-bit range shows all sixteen digits. digits is a
// minimum, so Hex(255, 4) is 00FF and a longer number is not cut.
std::string Hex(std::int64_t value, std::int64_t digits) {
    // a negative Integer shows its 32 bits, as the Integer overload does
    const std::uint64_t bits = value < 0 && value >= INT32_MIN
                                   ? static_cast<std::uint32_t>(value)
                                   : static_cast<std::uint64_t>(value);
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(bits));
    std::string text = buffer;
    if (digits > static_cast<std::int64_t>(text.size())) {
        // Padding stops at 32 characters whatever was asked for. A 64-bit number has at most 16
        // digits, so the subtraction cannot go below zero.
        text.insert(0, static_cast<std::size_t>(std::min<std::int64_t>(digits, 32)) - text.size(), '0');
    }
    return text;
}

std::string Replace(std::string_view s, std::string_view from, std::string_view to, bool all,
                    bool ignoreCase) {
    // An empty pattern would match again and again at the same place, and the loop would not end.
    if (from.empty()) {
        return std::string(s);
    }
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = Find(s, from, at, ignoreCase);
        if (hit == std::string_view::npos) {
            break;
        }
        out.append(s.substr(at, hit - at));
        out.append(to);
        // The search goes on behind the match in the source, so inserted text is not searched
        // again: replacing "aa" by "b" in "aaa" gives "ba".
        at = hit + from.size();
        if (!all) {
            break;
        }
    }
    // Copies what follows the last replacement; with no match at all this is the whole source.
    out.append(s.substr(at));
    return out;
}

// Marked noreturn so that callers need no return after it.
[[noreturn]] void InvalidOp() { throw std::runtime_error("Invalid floating point operation"); }

// Turns a NaN result, such as the square root of -1, into a script error. Infinities pass, so an
// overflowing Exp gives an infinite value.
double Checked(double v) {
    if (std::isnan(v)) {
        InvalidOp();
    }
    return v;
}

std::int64_t ToInt32(double v) {
    // The negated test also catches NaN. Callers round first; the cast itself would only drop the
    // fraction.
    if (!(v >= INT32_MIN && v <= INT32_MAX)) {
        InvalidOp();
    }
    return static_cast<std::int64_t>(v);
}

// Expects bare integer digits, with no sign and no point: "1234567" becomes "1234,567" and then
// "1,234,567".
std::string Group(std::string digits) {
    // The position is signed because a text of fewer than three digits starts below zero, where
    // the loop must not run.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Delphi's exponent: a sign and at least `width` digits.
std::string Exponent(int exponent, bool plus, int width) {
    std::string digits = std::to_string(std::abs(exponent));
    while (static_cast<int>(digits.size()) < width) {
        digits.insert(digits.begin(), '0');
    }
    // A negative exponent always shows its sign, a positive one only when plus is set.
    return (exponent < 0 ? "-" : plus ? "+" : "") + digits;
}

std::string FloatToStrFText(double v, std::int64_t format, std::int64_t precision, std::int64_t digits) {
    if (std::isnan(v) || std::isinf(v)) {
        return FloatText(v);
    }
    // Keeps the numbers from a script within what the formatting below can use; a precision of 0
    // is taken as 1.
    precision = std::clamp<std::int64_t>(precision, 1, 18);
    digits = std::clamp<std::int64_t>(digits, 0, 18);
    switch (format) {
    case 1: { // ffExponent: d.dddE+dddd with Digits digits in the exponent
        // precision counts all mantissa digits, so one less goes behind the point. 1500 with
        // precision 3 and digits 4 gives "1.50E+0003".
        std::string s = RoundedFloat('E', static_cast<int>(precision - 1), v);
        const std::size_t e = s.find('E');
        const int exponent = std::stoi(s.substr(e + 1));
        return s.substr(0, e + 1) + Exponent(exponent, true, static_cast<int>(std::clamp<std::int64_t>(digits, 0, 4)));
    }
    case 2: case 3: case 4: { // ffFixed, ffNumber, ffCurrency
        // Only digits matters for these three formats; precision has no part in the result.
        std::string s = RoundedFloat('f', static_cast<int>(digits), v);
        if (format != 2) {
            // Group wants bare digits, so the sign is taken off first and put back after. Fixed is
            // the one format of the three that is not grouped.
            const bool negative = s[0] == '-';
            std::string body = negative ? s.substr(1) : s;
            const std::size_t point = body.find('.');
            body = Group(body.substr(0, point)) + (point == std::string::npos ? "" : body.substr(point));
            s = (negative ? "-" : "") + body;
        }
        return s;
    }
    default: { // ffGeneral: the shortest form with Precision significant digits
        std::string s = RoundedFloat('G', static_cast<int>(precision), v);
        const std::size_t e = s.find('E');
        // Most everyday values come out in fixed form and are done here; only an exponent has to
        // be rewritten, for instance "1E+20" to "1E20".
        if (e == std::string::npos) {
            return s;
        }
        const int exponent = std::stoi(s.substr(e + 1));
        return s.substr(0, e + 1) + Exponent(exponent, false, 0);
    }
    }
}

// One section of a FormatFloat pattern, with the value it shows (never negative here).
std::string FormatSection(std::string_view section, double v, bool negative) {
    // Literal text goes to prefix until the first digit placeholder and to suffix after it, so a
    // literal between two placeholders ends up behind the number.
    std::string prefix, suffix;
    int before = 0;        // '0' placeholders before the point
    // Decimals between the two limits show only when they are not trailing zeros: "0.0#" has 1 and
    // 2, so 1.5 shows as 1.5 and 1.25 as 1.25.
    int minDecimals = 0, maxDecimals = 0;
    // any is set once a placeholder has been seen; without one the section is pure text.
    bool point = false, thousands = false, any = false;
    std::string exponentForm; // "E+", "E-", "e+", "e-"
    int exponentDigits = 0;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = section.find(c, i + 1);
            const std::string_view literal =
                section.substr(i + 1, (end == std::string_view::npos ? section.size() : end) - i - 1);
            (any ? suffix : prefix) += literal;
            // Stops on the closing quote, which the loop's own increment then steps over.
            i = end == std::string_view::npos ? section.size() : end;
        } else if ((c == 'E' || c == 'e') && i + 1 < section.size() &&
                   (section[i + 1] == '+' || section[i + 1] == '-') && any) {
            // An E counts as an exponent only after a placeholder and with a sign behind it;
            // otherwise it is ordinary text.
            exponentForm = std::string(section.substr(i, 2));
            i += 2;
            while (i < section.size() && section[i] == '0') {
                ++exponentDigits;
                ++i;
            }
            // The inner loop stopped on the first character that is not a zero, and the for loop
            // would skip it without this step back.
            --i;
        } else if (c == '0' || c == '#') {
            any = true;
            if (!suffix.empty()) {
                // a literal between placeholders stays where the digits end
            }
            if (point) {
                ++maxDecimals;
                if (c == '0') {
                    // Takes the place of the last '0', so every # in front of it is required too:
                    // "0.0#0" always shows three decimals.
                    minDecimals = maxDecimals;
                }
            } else if (c == '0') {
                ++before;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else if (c == ',') {
            // The position of the comma does not matter; one anywhere in the section turns
            // grouping on.
            thousands = true;
        } else {
            (any ? suffix : prefix) += c;
        }
    }
    std::string body;
    if (!exponentForm.empty()) {
        // The pattern fixes how many digits the mantissa has in total, and rounding to that count
        // has to come before the digits are shared out.
        const int significant = std::max(before, 1) + maxDecimals;
        std::string s = RoundedFloat('E', significant - 1, v);
        const std::size_t e = s.find('E');
        int exponent = std::stoi(s.substr(e + 1));
        std::string mantissa = s.substr(0, e);
        // as many integer digits as the pattern's '0's before the point
        std::string digits;
        for (const char c : mantissa) {
            if (c != '.') {
                digits += c;
            }
        }
        const int intDigits = std::max(before, 1);
        // Each further digit in front of the point lowers the exponent by one. With "00.0E+0",
        // 1500 has the digits 150 and exponent 3, which becomes 15.0E+2.
        exponent -= intDigits - 1;
        std::string fraction = digits.substr(static_cast<std::size_t>(intDigits));
        while (static_cast<int>(fraction.size()) > minDecimals && !fraction.empty() && fraction.back() == '0') {
            fraction.pop_back();
        }
        // The letter keeps the case it has in the pattern. With "E-" a positive exponent shows no
        // plus sign.
        body = digits.substr(0, static_cast<std::size_t>(intDigits)) + (fraction.empty() ? "" : "." + fraction) +
               exponentForm[0] + Exponent(exponent, exponentForm[1] == '+', exponentDigits);
    } else {
        // Rounds to the most decimals the pattern allows; trailing zeros beyond the required ones
        // are taken off below.
        std::string s = RoundedFloat('f', maxDecimals, v);
        const std::size_t dot = s.find('.');
        std::string whole = s.substr(0, dot);
        std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
        while (static_cast<int>(fraction.size()) > minDecimals && fraction.back() == '0') {
            fraction.pop_back();
        }
        // Without a '0' before the point the leading zero is left out, so "#.##" shows 0.5 as ".5"
        // and zero as nothing.
        if (whole == "0" && before == 0) {
            whole.clear();
        }
        // Fills up to the number of '0' placeholders: 7 with "000" gives "007".
        while (static_cast<int>(whole.size()) < before) {
            whole.insert(whole.begin(), '0');
        }
        if (thousands) {
            // Runs after the padding, so the added zeros are grouped as well: 12 with "0,000"
            // gives "0,012".
            whole = Group(whole);
        }
        body = whole + (fraction.empty() ? "" : "." + fraction);
        // A section of literals alone, such as one that reads 'none', must not show the number.
        if (!any) {
            body.clear();
        }
    }
    return (negative ? "-" : "") + prefix + body + suffix;
}

// Splits a pattern at its semicolons, leaving those inside quotes alone. There is at least one
// section, even for an empty pattern. The views point into format, which must outlive them.
std::vector<std::string_view> Sections(std::string_view format) {
    std::vector<std::string_view> sections;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (quote) {
            quote = format[i] == quote ? 0 : quote;
        } else if (format[i] == '"' || format[i] == '\'') {
            quote = format[i];
        } else if (format[i] == ';') {
            sections.push_back(format.substr(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(format.substr(start));
    return sections;
}

std::string FormatFloatText(std::string_view format, double v) {
    // An empty pattern means the general form, and NaN or an infinity has no digits to lay out.
    if (format.empty() || std::isnan(v) || std::isinf(v)) {
        return FloatText(v);
    }
    const std::vector<std::string_view> sections = Sections(format);
    // a value that shows as zero in the first section takes the zero section
    if (sections.size() >= 3 && !sections[2].empty() && FormatSection(sections[0], std::fabs(v), false) ==
                                                            FormatSection(sections[0], 0, false)) {
        // Compares the shown texts, not the number: 0.001 with "0.00;(0.00);zero" would read 0.00,
        // so it shows as "zero".
        return FormatSection(sections[2], 0, false);
    }
    if (v < 0 && sections.size() >= 2 && !sections[1].empty()) {
        // The second section gets the magnitude and no minus sign, since the pattern is expected
        // to mark negatives itself, for example with brackets.
        return FormatSection(sections[1], -v, false);
    }
    const std::string shown = FormatSection(sections[0], std::fabs(v), false);
    // A value that rounds away loses its sign, so -0.001 with "0.00" reads "0.00". Otherwise the
    // minus goes in front of everything, literal prefix included.
    const bool negative = v < 0 && shown != FormatSection(sections[0], 0, false);
    return negative ? "-" + shown : shown;
}

bool ParseBool(const std::string& text, bool& out) {
    // Blanks and letter case do not count, so " yes " is accepted.
    const std::string key = Upper(TrimText(text));
    std::int64_t number = 0;
    if (key == "TRUE" || key == "T" || key == "YES" || key == "Y") {
        out = true;
    } else if (key == "FALSE" || key == "F" || key == "NO" || key == "N") {
        out = false;
    } else if (ParseInt(key, number)) {
        out = number != 0;
    } else {
        return false;
    }
    return true;
}

// Turns the exception of ParseFloat into an answer. On failure out keeps its old value, because
// the throw comes before the assignment.
bool TryFloat(const std::string& text, double& out) {
    try {
        out = ParseFloat(text);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// --- dates

bool ValidDate(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Asks by trying, so the rules for a date are kept in EncodeDateValue alone.
    try {
        EncodeDateValue(y, m, d);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::int64_t MonthDays(std::int64_t y, std::int64_t m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12 already, as it is used as an index unchecked; DaysInAMonth tests a
    // script's numbers first.
    return days[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0);
}

double TimePart(double v) { return std::fabs(v - std::trunc(v)); }

// A date and time from its date and time of day; before 1899-12-30 the time counts away from zero.
double Combine(double date, double time) { return date < 0 ? date - time : date + time; }

double IncMonths(double v, std::int64_t months) {
    const DateParts p = Decode(v);
    // Months are counted in one line from year 0, so that a step across a year end needs no
    // special case.
    std::int64_t total = p.year * 12 + (p.month - 1) + months;
    const std::int64_t year = total / 12;
    const std::int64_t month = total % 12 + 1;
    // Days the target month lacks fall back to its last one: 2024-01-31 plus one month is 24289
    // months, so year 2024 and month 2, and the day becomes 29.
    const std::int64_t day = std::min<std::int64_t>(p.day, MonthDays(year, month));
    // The time is taken from the original value and joined with Combine, since plain addition
    // would be wrong before day zero.
    return Combine(EncodeDateValue(year, month, day), TimePart(v));
}

// Whole units between two moments, as DateUtils counts them: a half millisecond is forgiven.
// A whole count of a real number of units; beyond the 64-bit range it is an invalid operation.
std::int64_t Whole(double units) {
    // Casting a double outside this range, or NaN, to an integer is undefined, so such values
    // throw first. The upper end is excluded because 2^63 does not fit.
    if (!(units >= -9223372036854775808.0 && units < 9223372036854775808.0)) {
        InvalidOp();
    }
    return static_cast<std::int64_t>(units);
}

std::int64_t Between(double a, double b, double unitsPerDay) {
    // Adding a half before the floor rounds to whole milliseconds. An hour that comes out as
    // 3599999.9999 ms is thus 3600000 and counts as one full hour. The order of the two dates does
    // not matter.
    const double ms = std::fabs(a - b) * kMsPerDay + 0.5;
    return Whole(std::floor(std::floor(ms) / (kMsPerDay / unitsPerDay)));
}

double ParseDate(const std::string& text) {
    // year-month-day with '-', '/' or '.' between, as DateToStr writes it
    const std::string s = TrimText(text);
    std::int64_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Each part is a run of one to four digits, with no sign or blank allowed, because
        // ParseInt sees only the digits found here. The year is taken as written, so "24" is the
        // year 24.
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        if (at == start || at - start > 4 || !ParseInt(s.substr(start, at - start), parts[i])) {
            throw std::runtime_error("'" + text + "' is not a valid date");
        }
        if (i < 2) {
            // Any of the three separators will do at each place; they need not be the same.
            if (at >= s.size() || (s[at] != '-' && s[at] != '/' && s[at] != '.')) {
                throw std::runtime_error("'" + text + "' is not a valid date");
            }
            ++at;
        }
    }
    // Text left over after the day, such as a time, makes the date invalid, as does a day that the
    // month does not have.
    if (at != s.size() || !ValidDate(parts[0], parts[1], parts[2])) {
        throw std::runtime_error("'" + text + "' is not a valid date");
    }
    return EncodeDateValue(parts[0], parts[1], parts[2]);
}

double ParseTime(const std::string& text) {
    // h:nn[:ss[.zzz]]
    const std::string s = TrimText(text);
    // Parts that are not written stay 0, so "9:05" has no seconds and no milliseconds.
    std::int64_t parts[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    int count = 0;
    while (count < 4) {
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        // Up to three digits are let through because the milliseconds need them; too large an
        // hour, minute or second is caught by EncodeTimeValue.
        if (at == start || at - start > 3 || !ParseInt(s.substr(start, at - start), parts[count])) {
            throw std::runtime_error("'" + text + "' is not a valid time");
        }
        ++count;
        // The text may end after any part; whether enough was given is decided after the loop.
        if (at >= s.size()) {
            break;
        }
        // A point is expected only between seconds and milliseconds. The last part is a plain
        // count, so "1:02:03.5" means 5 ms, not half a second.
        const char separator = count == 3 ? '.' : ':';
        if (s[at] != separator) {
            throw std::runtime_error("'" + text + "' is not a valid time");
        }
        ++at;
    }
    // A lone number is not a time; hours and minutes are the least that is accepted.
    if (count < 2 || at != s.size()) {
        throw std::runtime_error("'" + text + "' is not a valid time");
    }
    try {
        return EncodeTimeValue(parts[0], parts[1], parts[2], parts[3]);
    } catch (const std::runtime_error&) {
        // Replaces the general message about arguments with one that quotes the text given.
        throw std::runtime_error("'" + text + "' is not a valid time");
    }
}

// A single word is told apart by its colon: with one it is a time, without one a date.
double ParseDateTime(const std::string& text) {
    const std::string s = TrimText(text);
    const std::size_t space = s.find(' ');
    if (space == std::string::npos) {
        return s.find(':') == std::string::npos ? ParseDate(s) : ParseTime(s);
    }
    const double date = ParseDate(s.substr(0, space));
    // The rest is trimmed by ParseTime, so more than one blank between date and time does no harm.
    return Combine(date, ParseTime(s.substr(space + 1)));
}

// With NaN on either side both tests are false and the answer is 0.
int Compare(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// 1 Monday .. 7 Sunday
int IsoWeekday(double v) {
    const int weekday = Decode(v).weekday;
    // Decode counts from Sunday = 0; only that day has to move to the end of the week.
    return weekday == 0 ? 7 : weekday;
}

// The ISO 8601 week: the one that holds the week's Thursday, counted in that Thursday's year.
std::int64_t IsoWeek(double v) {
    // Monday is weekday 1 and Thursday is 4, so this finds the Thursday of the same week. Friday
    // 2021-01-01 leads to 2020-12-31.
    const double thursday = std::trunc(v) - IsoWeekday(v) + 4;
    const double newYear = EncodeDateValue(Decode(thursday).year, 1, 1);
    // Whole weeks since that year's first day, plus one: for 2020-12-31 it is 365 / 7 + 1 = 53, so
    // 2021-01-01 belongs to week 53.
    return static_cast<std::int64_t>(thursday - newYear) / 7 + 1;
}

constexpr double kUnixEpoch = 25569; // 1970-01-01

// These four shorten the lambdas below, which nearly all end by wrapping a result.
Value Real(double v) { return Value::MakeReal(v); }
Value Int(std::int64_t v) { return Value::MakeInt(v); }
Value Bool(bool v) { return Value::MakeBool(v); }
Value Text(std::string_view v) { return Value::MakeString(v); }

// One generator per thread, so no locking is needed. It is seeded from random_device on a thread's
// first use, which means that results differ between runs even if Randomize is not called.
std::mt19937_64& Generator() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

} // namespace

// The pointer refers to a constant with static lifetime, so the caller need not free or copy it.
const char* StandardUnitText() { return kStandardUnit; }

// Passes each name to bind with a lambda that reads its arguments by position, in the order
// declared in kStandardUnit. An out parameter is written back into the span, and the function
// result is the returned Value.
void AddStandardLibrary(const std::function<void(std::string_view, NativeFn)>& bind) {
    // strings
    bind("TrimLeft", [](std::span<Value> a) {
        const std::string s = Str(a[0]);
        std::size_t i = 0;
        while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') {
            ++i;
        }
        // If only blanks were found, i equals the length and substr gives an empty view, which is
        // still valid.
        return Text(std::string_view(s).substr(i));
    });
    bind("TrimRight", [](std::span<Value> a) {
        const std::string s = Str(a[0]);
        std::size_t n = s.size();
        while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') {
            --n;
        }
        // The unsigned cast in the loop is the one TrimText needs as well: bytes of 128 and up
        // must not count as blanks.
        return Text(std::string_view(s).substr(0, n));
    });
    // Passes the character as a one-byte text, so the limits in Repeat hold here too.
    bind("StringOfChar", [](std::span<Value> a) {
        return Repeat(std::string(1, static_cast<char>(a[0].i())), a[1].i());
    });
    bind("DupeString", [](std::span<Value> a) { return Repeat(Str(a[0]), a[1].i()); });
    bind("IntToHex", [](std::span<Value> a) { return Text(Hex(a[0].i(), a[1].i())); });
    bind("StringReplace", [](std::span<Value> a) {
        // Bit 0 is rfReplaceAll and bit 1 is rfIgnoreCase, by their order in TReplaceFlags'
        // element type. With neither set, the first exact match alone is replaced.
        const auto& flags = a[3].bits();
        return Text(Replace(Str(a[0]), Str(a[1]), Str(a[2]), flags.test(0), flags.test(1)));
    });
    bind("AnsiUpperCase", [](std::span<Value> a) { return Text(Upper(Str(a[0]))); });
    bind("AnsiLowerCase", [](std::span<Value> a) { return Text(Lower(Str(a[0]))); });
    bind("UpCase", [](std::span<Value> a) {
        // The inner cast gives Up the byte, and the outer one keeps a byte of 128 and up from
        // turning into a negative code.
        return Value::MakeChar(static_cast<unsigned char>(Up(static_cast<char>(a[0].i()))));
    });
    bind("QuotedStr", [](std::span<Value> a) { return Text(Quote(Str(a[0]), '\'')); });
    bind("AnsiQuotedStr", [](std::span<Value> a) { return Text(Quote(Str(a[0]), static_cast<char>(a[1].i()))); });
    bind("AnsiDequotedStr", [](std::span<Value> a) {
        return Text(Dequote(Str(a[0]), static_cast<char>(a[1].i())));
    });
    // The Ansi names behave just like the plain ones: bytes are compared and no locale is
    // consulted.
    for (const char* name : {"CompareStr", "AnsiCompareStr"}) {
        bind(name, [](std::span<Value> a) { return Int(CompareBytes(Str(a[0]), Str(a[1]), false)); });
    }
    for (const char* name : {"CompareText", "AnsiCompareText"}) {
        bind(name, [](std::span<Value> a) { return Int(CompareBytes(Str(a[0]), Str(a[1]), true)); });
    }
    bind("SameStr", [](std::span<Value> a) { return Bool(Str(a[0]) == Str(a[1])); });
    for (const char* name : {"SameText", "AnsiSameText"}) {
        bind(name, [](std::span<Value> a) { return Bool(CompareBytes(Str(a[0]), Str(a[1]), true) == 0); });
    }
    bind("AnsiPos", [](std::span<Value> a) {
        const std::string sub = Str(a[0]), s = Str(a[1]);
        // An empty search text has to be handled apart, because find would report it at offset 0,
        // which would become position 1.
        const std::size_t at = sub.empty() ? std::string::npos : s.find(sub);
        return Int(at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    });
    bind("PosEx", [](std::span<Value> a) {
        const std::string sub = Str(a[0]), s = Str(a[1]);
        const std::int64_t offset = a[2].i();
        // The offset counts from 1 and must lie inside the text; outside it the answer is 0, not
        // an error.
        if (sub.empty() || offset < 1 || offset > static_cast<std::int64_t>(s.size())) {
            return Int(0);
        }
        const std::size_t at = s.find(sub, static_cast<std::size_t>(offset - 1));
        return Int(at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    });
    bind("LeftStr", [](std::span<Value> a) {
        const std::string s = Str(a[0]);
        // A negative count becomes 0 before the cast, which would otherwise make it huge. A count
        // past the end is cut short by substr.
        return Text(std::string_view(s).substr(0, static_cast<std::size_t>(std::max<std::int64_t>(a[1].i(), 0))));
    });
    bind("RightStr", [](std::span<Value> a) {
        const std::string s = Str(a[0]);
        // Limited to the length, so that the start worked out from it below cannot wrap.
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(a[1].i(), 0, static_cast<std::int64_t>(s.size())));
        return Text(std::string_view(s).substr(s.size() - n));
    });
    bind("MidStr", [](std::span<Value> a) {
        const std::string s = Str(a[0]);
        // A start below 1 is moved to 1 and the count stays as given. MidStr('abcdef', 2, 3) is
        // 'bcd', and a count beyond the end takes what there is.
        const std::int64_t start = std::max<std::int64_t>(a[1].i(), 1);
        if (start > static_cast<std::int64_t>(s.size()) || a[2].i() <= 0) {
            return Text("");
        }
        return Text(std::string_view(s).substr(static_cast<std::size_t>(start - 1),
                                                static_cast<std::size_t>(a[2].i())));
    });
    bind("ReverseString", [](std::span<Value> a) {
        std::string s = Str(a[0]);
        // Reverses bytes, so a character stored in several bytes does not survive it.
        std::reverse(s.begin(), s.end());
        return Text(s);
    });
    // (name, text argument first, ignore case, test)
    struct Match {
        const char* name;
        // The Contains routines take the text first, while the Starts and Ends routines take the
        // part first. This flag lets one lambda serve both orders.
        bool textFirst;
        bool ignoreCase;
        int test; // 0 contains, 1 starts, 2 ends
    };
    // All twelve names are variations of three tests, so each row only states how it differs. The
    // order of arguments must agree with the declarations in kStandardUnit.
    const Match matches[] = {
        {"ContainsStr", true, false, 0},    {"ContainsText", true, true, 0},
        {"AnsiContainsStr", true, false, 0}, {"AnsiContainsText", true, true, 0},
        {"StartsStr", false, false, 1},     {"StartsText", false, true, 1},
        {"AnsiStartsStr", false, false, 1}, {"AnsiStartsText", false, true, 1},
        {"EndsStr", false, false, 2},       {"EndsText", false, true, 2},
        {"AnsiEndsStr", false, false, 2},   {"AnsiEndsText", false, true, 2},
    };
    for (const Match& m : matches) {
        // Captures the row by value: the table is gone once this function returns, but the bound
        // lambda lives on.
        bind(m.name, [m](std::span<Value> a) {
            const std::string text = Str(a[m.textFirst ? 0 : 1]);
            const std::string sub = Str(a[m.textFirst ? 1 : 0]);
            switch (m.test) {
            case 0: return Bool(Find(text, sub, 0, m.ignoreCase) != std::string::npos);
            case 1: return Bool(StartsWith(text, sub, m.ignoreCase));
            default: return Bool(EndsWith(text, sub, m.ignoreCase));
            }
        });
    }
    bind("LastDelimiter", [](std::span<Value> a) {
        const std::string delimiters = Str(a[0]), s = Str(a[1]);
        // Each character of delimiters counts by itself, and the last place where any of them
        // occurs is reported, counted from 1.
        const std::size_t at = s.find_last_of(delimiters);
        return Int(at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    });
    bind("IsDelimiter", [](std::span<Value> a) {
        const std::string delimiters = Str(a[0]), s = Str(a[1]);
        const std::int64_t i = a[2].i();
        // The index is checked before it is used, so a position outside the text is simply not a
        // delimiter.
        return Bool(i >= 1 && i <= static_cast<std::int64_t>(s.size()) &&
                    delimiters.find(s[static_cast<std::size_t>(i - 1)]) != std::string::npos);
    });

    // conversions
    bind("StrToInt64", [](std::span<Value> a) {
        // Takes all that ParseInt accepts, with no 32-bit limit, so sixteen hexadecimal digits may
        // give a negative number.
        std::int64_t v = 0;
        if (!ParseInt(Str(a[0]), v)) {
            throw std::runtime_error("'" + Str(a[0]) + "' is not a valid integer value");
        }
        return Int(v);
    });
    bind("StrToInt64Def", [](std::span<Value> a) {
        std::int64_t v = 0;
        // The default is handed back as the Value that came in, without conversion.
        return ParseInt(Str(a[0]), v) ? Int(v) : a[1];
    });
    bind("TryStrToInt", [](std::span<Value> a) {
        std::int64_t v = 0;
        const bool ok = ParseInt(Str(a[0]), v) && v >= INT32_MIN && v <= INT32_MAX;
        // The output is set in both cases, so after a failure the script finds 0 there and not its
        // old value.
        a[1] = Int(ok ? v : 0);
        return Bool(ok);
    });
    bind("TryStrToInt64", [](std::span<Value> a) {
        std::int64_t v = 0;
        // Without the 32-bit test, this fails only where ParseInt does.
        const bool ok = ParseInt(Str(a[0]), v);
        a[1] = Int(ok ? v : 0);
        return Bool(ok);
    });
    bind("StrToFloatDef", [](std::span<Value> a) {
        double v = 0;
        // Also gives the default for text that is a number but beyond the range of a double, since
        // ParseFloat refuses that.
        return TryFloat(Str(a[0]), v) ? Real(v) : a[1];
    });
    bind("TryStrToFloat", [](std::span<Value> a) {
        double v = 0;
        const bool ok = TryFloat(Str(a[0]), v);
        // A failed parse stores 0, in the same manner as the integer versions.
        a[1] = Real(ok ? v : 0);
        return Bool(ok);
    });
    bind("FloatToStrF", [](std::span<Value> a) {
        return Text(FloatToStrFText(a[0].r(), a[1].i(), a[2].i(), a[3].i()));
    });
    bind("FormatFloat", [](std::span<Value> a) { return Text(FormatFloatText(Str(a[0]), a[1].r())); });
    bind("BoolToStr", [](std::span<Value> a) {
        // The second argument picks words over numbers. By default it is False, and then true is
        // written as "-1".
        return Text(a[1].i() ? (a[0].i() ? "True" : "False") : (a[0].i() ? "-1" : "0"));
    });
    bind("StrToBool", [](std::span<Value> a) {
        bool v = false;
        if (!ParseBool(Str(a[0]), v)) {
            throw std::runtime_error("'" + Str(a[0]) + "' is not a valid boolean value");
        }
        return Bool(v);
    });
    bind("StrToBoolDef", [](std::span<Value> a) {
        bool v = false;
        // Unlike StrToBool, text that cannot be read causes no exception.
        return ParseBool(Str(a[0]), v) ? Bool(v) : a[1];
    });

    // math
    using Fn = double (*)(double);
    // Functions of one real argument whose results need only the NaN check. Frac keeps the sign of
    // its argument, so -1.25 gives -0.25.
    const std::pair<const char*, Fn> unary[] = {
        {"Sqrt", [](double x) { return std::sqrt(x); }},   {"Sin", [](double x) { return std::sin(x); }},
        {"Cos", [](double x) { return std::cos(x); }},     {"Tan", [](double x) { return std::tan(x); }},
        {"ArcSin", [](double x) { return std::asin(x); }}, {"ArcCos", [](double x) { return std::acos(x); }},
        {"ArcTan", [](double x) { return std::atan(x); }}, {"Exp", [](double x) { return std::exp(x); }},
        {"Sqr", [](double x) { return x * x; }},           {"Frac", [](double x) { return x - std::trunc(x); }},
        {"Int", [](double x) { return std::trunc(x); }},
    };
    for (const auto& [name, fn] : unary) {
        // The init-capture stores the function pointer itself in the lambda, so nothing refers to
        // the table after this function has returned.
        bind(name, [fn = fn](std::span<Value> a) { return Real(Checked(fn(a[0].r()))); });
    }
    // logarithms of zero or less are invalid operations, as the floating point unit raises them
    const std::pair<const char*, Fn> logs[] = {
        {"Ln", [](double x) { return std::log(x); }},
        {"Log10", [](double x) { return std::log10(x); }},
        {"Log2", [](double x) { return std::log2(x); }},
    };
    for (const auto& [name, fn] : logs) {
        bind(name, [fn = fn](std::span<Value> a) {
            // Written as a negation so that NaN is refused along with zero and negative numbers.
            if (!(a[0].r() > 0)) {
                InvalidOp();
            }
            return Real(fn(a[0].r()));
        });
    }
    bind("LogN", [](std::span<Value> a) {
        // Base 1 is excluded because its logarithm is 0, which would then be divided by.
        if (!(a[0].r() > 0) || a[0].r() == 1 || !(a[1].r() > 0)) {
            InvalidOp();
        }
        return Real(std::log(a[1].r()) / std::log(a[0].r()));
    });
    bind("Pi", [](std::span<Value>) { return Real(M_PI); });
    // The first argument is Y, in the order of both the declaration and atan2.
    bind("ArcTan2", [](std::span<Value> a) { return Real(std::atan2(a[0].r(), a[1].r())); });
    // A negative base with a fractional exponent gives NaN and so raises an error; a result too
    // large becomes infinite and passes.
    bind("Power", [](std::span<Value> a) { return Real(Checked(std::pow(a[0].r(), a[1].r()))); });
    bind("IntPower", [](std::span<Value> a) {
        return Real(Checked(std::pow(a[0].r(), static_cast<double>(a[1].i()))));
    });
    // Rounds first and checks the range after, so the limit applies to the final integer. -1.5
    // gives -1 here and -2 in Floor.
    bind("Ceil", [](std::span<Value> a) { return Int(ToInt32(std::ceil(a[0].r()))); });
    bind("Floor", [](std::span<Value> a) { return Int(ToInt32(std::floor(a[0].r()))); });
    // Looks at the lowest bit, which works for negative numbers as well, where a remainder would
    // be -1.
    bind("Odd", [](std::span<Value> a) { return Bool((a[0].i() & 1) != 0); });
    // NaN counts as 0, since neither comparison holds for it.
    bind("Sign", [](std::span<Value> a) { return Int(a[0].r() > 0 ? 1 : a[0].r() < 0 ? -1 : 0); });
    bind("IsNan", [](std::span<Value> a) { return Bool(std::isnan(a[0].r())); });
    bind("IsInfinite", [](std::span<Value> a) { return Bool(std::isinf(a[0].r())); });
    bind("InRange", [](std::span<Value> a) { return Bool(a[0].i() >= a[1].i() && a[0].i() <= a[2].i()); });
    bind("EnsureRange", [](std::span<Value> a) {
        // The lower bound is tested first, so it wins if the bounds are given the wrong way round.
        return Int(a[0].i() < a[1].i() ? a[1].i() : a[0].i() > a[2].i() ? a[2].i() : a[0].i());
    });
    bind("SimpleRoundTo", [](std::span<Value> a) {
        // Digits is the power of ten rounded to: -2 keeps two decimals; halves go away from zero
        const double factor = std::pow(10.0, static_cast<double>(std::clamp<std::int64_t>(a[1].i(), -37, 37)));
        // With Digits = 2 the factor is 100: 1250 becomes 12.5, then 13, and ends as 1300.
        // Negative values use ceil to mirror this, so -1250 gives -1300.
        const double v = a[0].r() / factor;
        return Real((v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)) * factor);
    });
    bind("Randomize", [](std::span<Value>) {
        // Reseeds the generator of the calling thread only.
        Generator().seed(std::random_device{}());
        return Value();
    });
    bind("RandomRange", [](std::span<Value> a) {
        // The bounds may come in either order. The upper one is not part of the range, so 1 and 4
        // give 1, 2 or 3.
        const std::int64_t low = std::min(a[0].i(), a[1].i()), high = std::max(a[0].i(), a[1].i());
        // With equal bounds, high - 1 would lie below low, which the distribution does not allow.
        if (low == high) {
            return Int(low);
        }
        return Int(std::uniform_int_distribution<std::int64_t>(low, high - 1)(Generator()));
    });

    // dates and times
    bind("DayOfWeek", [](std::span<Value> a) { return Int(Decode(a[0].r()).weekday + 1); });
    bind("IsLeapYear", [](std::span<Value> a) { return Bool(LeapYear(a[0].i())); });
    bind("IncMonth", [](std::span<Value> a) { return Real(IncMonths(a[0].r(), a[1].i())); });
    bind("DateToStr", [](std::span<Value> a) { return Text(FormatDateTimeText("yyyy-mm-dd", a[0].r())); });
    bind("TimeToStr", [](std::span<Value> a) { return Text(FormatDateTimeText("hh:nn:ss", a[0].r())); });
    // The "c" pattern leaves the time out at exactly midnight, so such a value reads like the
    // output of DateToStr.
    bind("DateTimeToStr", [](std::span<Value> a) { return Text(FormatDateTimeText("c", a[0].r())); });
    bind("StrToDate", [](std::span<Value> a) { return Real(ParseDate(Str(a[0]))); });
    bind("StrToTime", [](std::span<Value> a) { return Real(ParseTime(Str(a[0]))); });
    // Reads back what DateTimeToStr writes, with or without the time.
    bind("StrToDateTime", [](std::span<Value> a) { return Real(ParseDateTime(Str(a[0]))); });
    bind("TryStrToDate", [](std::span<Value> a) {
        try {
            // ParseDate runs before the assignment, so a failure reaches the handler with a[1]
            // still untouched; the handler then stores 0.
            a[1] = Real(ParseDate(Str(a[0])));
            return Bool(true);
        } catch (const std::runtime_error&) {
            a[1] = Real(0);
            return Bool(false);
        }
    });
    bind("TryEncodeDate", [](std::span<Value> a) {
        // Checked first so that the encoding on the next line cannot throw.
        const bool ok = ValidDate(a[0].i(), a[1].i(), a[2].i());
        a[3] = Real(ok ? EncodeDateValue(a[0].i(), a[1].i(), a[2].i()) : 0);
        return Bool(ok);
    });
    bind("TryEncodeTime", [](std::span<Value> a) {
        try {
            a[4] = Real(EncodeTimeValue(a[0].i(), a[1].i(), a[2].i(), a[3].i()));
            return Bool(true);
        } catch (const std::runtime_error&) {
            // A zero goes out on failure, which is also midnight, so a script has to look at the
            // result to tell the two apart.
            a[4] = Real(0);
            return Bool(false);
        }
    });

    // date utilities
    bind("EncodeDateTime", [](std::span<Value> a) {
        // Combine takes care of dates before day zero: 1899-12-29 at 06:00 is -1 - 0.25 = -1.25.
        return Real(Combine(EncodeDateValue(a[0].i(), a[1].i(), a[2].i()),
                            EncodeTimeValue(a[3].i(), a[4].i(), a[5].i(), a[6].i())));
    });
    bind("DecodeDateTime", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        // The order follows the out parameters, which start at a[1]; the two must change together.
        const std::int64_t parts[] = {p.year, p.month, p.day, p.hour, p.minute, p.second, p.ms};
        for (std::size_t i = 0; i < 7; ++i) {
            a[i + 1] = Int(parts[i]);
        }
        return Value();
    });
    bind("IsValidDate", [](std::span<Value> a) { return Bool(ValidDate(a[0].i(), a[1].i(), a[2].i())); });
    // Drops the time from the current local moment, leaving that day's midnight.
    bind("Today", [](std::span<Value>) { return Real(std::trunc(NowValue())); });
    bind("Yesterday", [](std::span<Value>) { return Real(std::trunc(NowValue()) - 1); });
    bind("Tomorrow", [](std::span<Value>) { return Real(std::trunc(NowValue()) + 1); });
    // Cutting towards zero is right on both sides of day zero, because the time part points away
    // from zero: -1.25 becomes -1.
    bind("DateOf", [](std::span<Value> a) { return Real(std::trunc(a[0].r())); });
    bind("TimeOf", [](std::span<Value> a) { return Real(TimePart(a[0].r())); });
    bind("YearOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).year); });
    bind("MonthOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).month); });
    bind("DayOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).day); });
    bind("HourOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).hour); });
    bind("MinuteOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).minute); });
    bind("SecondOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).second); });
    bind("MilliSecondOf", [](std::span<Value> a) { return Int(Decode(a[0].r()).ms); });
    bind("DayOfTheWeek", [](std::span<Value> a) {
        const int weekday = Decode(a[0].r()).weekday;
        // The same mapping as in IsoWeekday: Monday is 1 and Sunday, which Decode calls 0, is 7.
        return Int(weekday == 0 ? 7 : weekday);
    });
    bind("DayOfTheYear", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        // The difference is 0 on 1 January, hence the one added; 31 December is 365 or 366.
        return Int(static_cast<std::int64_t>(std::trunc(a[0].r()) - EncodeDateValue(p.year, 1, 1)) + 1);
    });
    bind("DaysInAMonth", [](std::span<Value> a) {
        // Testing the first of the month checks year and month together, and has to happen before
        // MonthDays uses the month as an index.
        if (!ValidDate(a[0].i(), a[1].i(), 1)) {
            throw std::runtime_error("Invalid argument to date encode");
        }
        return Int(MonthDays(a[0].i(), a[1].i()));
    });
    bind("DaysInMonth", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        // Needs no check, because Decode yields a month from 1 to 12 or throws.
        return Int(MonthDays(p.year, p.month));
    });
    bind("DaysInAYear", [](std::span<Value> a) { return Int(LeapYear(a[0].i()) ? 366 : 365); });
    bind("StartOfTheDay", [](std::span<Value> a) { return Real(std::trunc(a[0].r())); });
    bind("EndOfTheDay", [](std::span<Value> a) {
        // The last representable millisecond of the day, joined by Combine so that it also holds
        // before day zero.
        return Real(Combine(std::trunc(a[0].r()), EncodeTimeValue(23, 59, 59, 999)));
    });
    bind("StartOfTheMonth", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        return Real(EncodeDateValue(p.year, p.month, 1));
    });
    bind("EndOfTheMonth", [](std::span<Value> a) {
        const DateParts p = Decode(a[0].r());
        // MonthDays gives the last day, so February follows the leap year rule.
        return Real(Combine(EncodeDateValue(p.year, p.month, MonthDays(p.year, p.month)),
                            EncodeTimeValue(23, 59, 59, 999)));
    });
    // Twelve months per year bring in the fallback of IncMonths, so 29 February plus one year is
    // 28 February.
    bind("IncYear", [](std::span<Value> a) { return Real(IncMonths(a[0].r(), a[1].i() * 12)); });
    bind("IncWeek", [](std::span<Value> a) { return Real(a[0].r() + 7.0 * static_cast<double>(a[1].i())); });
    // Adds whole days to the raw number and leaves the fraction alone.
    bind("IncDay", [](std::span<Value> a) { return Real(a[0].r() + static_cast<double>(a[1].i())); });
    // Each number is how many of the unit make a day.
    const std::pair<const char*, double> steps[] = {
        {"IncHour", 24}, {"IncMinute", 1440}, {"IncSecond", 86400}, {"IncMilliSecond", kMsPerDay}};
    for (const auto& [name, perDay] : steps) {
        bind(name, [perDay = perDay](std::span<Value> a) {
            // whole milliseconds, so that many small steps add up exactly
            const double ms = std::round(a[0].r() * kMsPerDay) +
                              static_cast<double>(a[1].i()) * (kMsPerDay / perDay);
            // The step in milliseconds is kMsPerDay / perDay, 3600000 for an hour. Only this last
            // division brings a fraction back.
            return Real(ms / kMsPerDay);
        });
    }
    bind("YearsBetween", [](std::span<Value> a) {
        // whole years of 365.25 days, as DateUtils approximates them
        return Int(Whole(std::trunc(std::fabs(a[0].r() - a[1].r()) / 365.25)));
    });
    bind("MonthsBetween", [](std::span<Value> a) {
        // A month is taken as 30.4375 days, so 30 days apart gives 0 and 31 gives 1.
        return Int(Whole(std::trunc(std::fabs(a[0].r() - a[1].r()) / (365.25 / 12))));
    });
    const std::pair<const char*, double> betweens[] = {{"DaysBetween", 1},
                                                       {"HoursBetween", 24},
                                                       {"MinutesBetween", 1440},
                                                       {"SecondsBetween", 86400},
                                                       {"MilliSecondsBetween", kMsPerDay}};
    for (const auto& [name, perDay] : betweens) {
        // Counts completed units only: 47 hours apart is one day. Between takes the absolute
        // difference, so the order of the arguments is free.
        bind(name, [perDay = perDay](std::span<Value> a) { return Int(Between(a[0].r(), a[1].r(), perDay)); });
    }
    bind("IsSameDay", [](std::span<Value> a) { return Bool(std::trunc(a[0].r()) == std::trunc(a[1].r())); });
    bind("CompareDate", [](std::span<Value> a) { return Int(Compare(std::trunc(a[0].r()), std::trunc(a[1].r()))); });
    bind("CompareTime", [](std::span<Value> a) {
        // Rounded to whole milliseconds, so that two times reached by different calculations still
        // compare as equal.
        const double x = std::round(TimePart(a[0].r()) * kMsPerDay);
        const double y = std::round(TimePart(a[1].r()) * kMsPerDay);
        return Int(Compare(x, y));
    });
    bind("CompareDateTime", [](std::span<Value> a) {
        // Rounds the whole value, date included, for the same reason.
        return Int(Compare(std::round(a[0].r() * kMsPerDay), std::round(a[1].r() * kMsPerDay)));
    });
    // Noon itself counts as afternoon.
    bind("IsPM", [](std::span<Value> a) { return Bool(Decode(a[0].r()).hour >= 12); });
    bind("SameDate", [](std::span<Value> a) { return Bool(std::trunc(a[0].r()) == std::trunc(a[1].r())); });
    bind("SameTime", [](std::span<Value> a) {
        // Ignores the date completely; only the times of day have to agree to the millisecond.
        return Bool(std::round(TimePart(a[0].r()) * kMsPerDay) == std::round(TimePart(a[1].r()) * kMsPerDay));
    });
    bind("SameDateTime", [](std::span<Value> a) {
        return Bool(std::round(a[0].r() * kMsPerDay) == std::round(a[1].r() * kMsPerDay));
    });
    // Both names give the ISO week, so the first days of January can fall in week 52 or 53 and the
    // last of December in week 1.
    for (const char* name : {"WeekOf", "WeekOfTheYear"}) {
        bind(name, [](std::span<Value> a) { return Int(IsoWeek(a[0].r())); });
    }
    // Stepping back by the weekday number and adding one lands on Monday at midnight; on a Monday
    // this is 1 - 1, so the day stays.
    bind("StartOfTheWeek", [](std::span<Value> a) { return Real(std::trunc(a[0].r()) - IsoWeekday(a[0].r()) + 1); });
    bind("EndOfTheWeek", [](std::span<Value> a) {
        // Seven minus the weekday number leads on to Sunday, whose last millisecond is the end of
        // the week.
        return Real(Combine(std::trunc(a[0].r()) - IsoWeekday(a[0].r()) + 7, EncodeTimeValue(23, 59, 59, 999)));
    });
    bind("StartOfTheYear", [](std::span<Value> a) { return Real(EncodeDateValue(Decode(a[0].r()).year, 1, 1)); });
    bind("EndOfTheYear", [](std::span<Value> a) {
        // 31 December exists in every year, so no length of month has to be looked up.
        return Real(Combine(EncodeDateValue(Decode(a[0].r()).year, 12, 31), EncodeTimeValue(23, 59, 59, 999)));
    });
    // Rounds to whole seconds: 25569.5, noon on 1970-01-01, gives 43200. No time zone is applied,
    // so the value is counted as it stands.
    bind("DateTimeToUnix", [](std::span<Value> a) { return Int(Whole(std::round((a[0].r() - kUnixEpoch) * 86400))); });
    bind("UnixToDateTime", [](std::span<Value> a) {
        // The inverse, again without a time zone. Dividing as a double keeps the time of day,
        // which integer division would drop.
        return Real(static_cast<double>(a[0].i()) / 86400 + kUnixEpoch);
    });
}

} // namespace ondavera::pascal
