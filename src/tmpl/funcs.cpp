// The built-in functions on prepared arguments. and/or are evaluated by the executor, since
// they stop at the deciding argument before the rest are even computed.
#include "tmpl/funcs.h"

#include <array>
#include <string>

#include "tmpl/escape.h"
#include "tmpl/printf.h"

namespace tmpl {
namespace {

using PK = ParamKind;

// In the order of `Builtin`, so an id indexes it.
constexpr std::array<BuiltinInfo, 19> kBuiltins{{
    {"and", Builtin::and_, 1, true, PK::value, PK::value},
    {"call", Builtin::call, 1, true, PK::value, PK::value},
    {"html", Builtin::html, 0, true, PK::any, PK::any},
    {"index", Builtin::index, 1, true, PK::value, PK::value},
    {"slice", Builtin::slice, 1, true, PK::value, PK::value},
    {"js", Builtin::js, 0, true, PK::any, PK::any},
    {"len", Builtin::len, 1, false, PK::value, PK::value},
    {"not", Builtin::not_, 1, false, PK::value, PK::value},
    {"or", Builtin::or_, 1, true, PK::value, PK::value},
    {"print", Builtin::print, 0, true, PK::any, PK::any},
    {"printf", Builtin::printf, 1, true, PK::string, PK::any},
    {"println", Builtin::println, 0, true, PK::any, PK::any},
    {"urlquery", Builtin::urlquery, 0, true, PK::any, PK::any},
    {"eq", Builtin::eq, 1, true, PK::value, PK::value},
    {"ge", Builtin::ge, 2, false, PK::value, PK::value},
    {"gt", Builtin::gt, 2, false, PK::value, PK::value},
    {"le", Builtin::le, 2, false, PK::value, PK::value},
    {"lt", Builtin::lt, 2, false, PK::value, PK::value},
    {"ne", Builtin::ne, 2, false, PK::value, PK::value},
}};

// No function builds a longer string: a page doubling a string in a loop must not exhaust
// the server's memory.
constexpr std::size_t kMaxResultBytes = std::size_t{16} << 20;

// Shared by equal_any and less_than, so that equality and ordering report a mismatch in the same
// words.
constexpr std::string_view kIncompatible = "incompatible types for comparison";
constexpr std::string_view kInvalidType = "invalid type for comparison";

using Escaper = void (*)(std::string&, std::string_view);

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

bool too_long(std::string& error) {
  return fail(error, "result longer than " + std::to_string(kMaxResultBytes) + " bytes");
}

// Escapes the printed form of the arguments. A lone string is read in place; anything else is
// first joined by append_print into `joined`, which must outlive the view `text`.
bool escape(std::span<const Value> args, Escaper escaper, Value& out, std::string& error) {
  std::string joined;
  std::string_view text;
  if (args.size() == 1 && args[0].kind == Kind::string) {
    text = args[0].text;
  } else {
    if (!append_print(joined, args, kMaxResultBytes)) return too_long(error);
    text = joined;
  }
  // A lone string has not been through append_print's limit, so it is measured here, before any
  // escaping work.
  if (text.size() > kMaxResultBytes) return too_long(error);
  std::string escaped;
  escaped.reserve(text.size());
  escaper(escaped, text);
  // Escaping can lengthen text, so a string that passed the first check may still be too long now.
  if (escaped.size() > kMaxResultBytes) return too_long(error);
  out = Value::of_string(std::move(escaped));
  return true;
}

// An integer operand of index or slice.
bool index_arg(const Value& index, std::size_t cap, bool allow_cap, std::size_t& out,
               std::string& error) {
  if (index.kind == Kind::integer) {
    const std::int64_t x = index.integer;
    const auto limit = static_cast<std::int64_t>(cap);
    // `allow_cap` separates the two uses: for a string of 5 bytes index accepts 0 to 4, while
    // slice also accepts 5, the end. Comparing as signed numbers catches negatives before the cast
    // to an unsigned size.
    if (x < 0 || x > limit || (x == limit && !allow_cap)) {
      return fail(error, "index out of range: " + std::to_string(x));
    }
    out = static_cast<std::size_t>(x);
    return true;
  }
  if (is_nothing(index)) return fail(error, "cannot index slice/array with nil");
  return fail(error, "cannot index slice/array with type " + std::string(type_name(index)));
}

// Applies the indexes from left to right, each to the result of the one before. Without indexes
// the item comes back unchanged, whatever its kind. Indexing a string yields a byte as an integer,
// so a second index fails with "can't index item".
bool index_of(std::span<const Value> args, Value& out, std::string& error) {
  Value item = args[0];
  if (is_nothing(item)) return fail(error, "index of untyped nil");
  for (const Value& index : args.subspan(1)) {
    if (item.kind != Kind::string) {
      return fail(error, "can't index item of type " + std::string(type_name(item)));
    }
    std::size_t x = 0;
    if (!index_arg(index, item.text.size(), false, x, error)) return false;
    // Going through unsigned char keeps bytes from 0x80 up positive: byte 0xC3 gives 195.
    item = Value::of_int(static_cast<unsigned char>(item.text[x]));
  }
  out = std::move(item);
  return true;
}

// Takes at most two bounds, start and end, counted in bytes. The count, the kind and the bounds
// are checked in that order, which decides the message when several are wrong.
bool slice_of(std::span<const Value> args, Value& out, std::string& error) {
  const Value& item = args[0];
  if (is_nothing(item)) return fail(error, "slice of untyped nil");
  const std::span<const Value> indexes = args.subspan(1);
  if (indexes.size() > 3) {
    return fail(error, "too many slice indexes: " + std::to_string(indexes.size()));
  }
  if (item.kind != Kind::string) {
    return fail(error, "can't slice item of type " + std::string(type_name(item)));
  }
  if (indexes.size() == 3) return fail(error, "cannot 3-index slice a string");
  // Bounds that are not given keep these defaults: "abcde" sliced with 2 gives "cde", and with 1
  // and 3 gives "bc".
  std::size_t bounds[2] = {0, item.text.size()};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (!index_arg(indexes[i], item.text.size(), true, bounds[i], error)) return false;
  }
  // Each bound is within the string by now, but their order is still unchecked; a reversed pair
  // would make the subtraction below wrap around.
  if (bounds[0] > bounds[1]) {
    return fail(error, "invalid slice index: " + std::to_string(bounds[0]) + " > " +
                           std::to_string(bounds[1]));
  }
  out = item;  // shares the string's storage
  out.text = item.text.substr(bounds[0], bounds[1] - bounds[0]);
  return true;
}

bool length_of(const Value& item, Value& out, std::string& error) {
  if (item.kind == Kind::string) {
    // The length is in bytes, so a character that takes two bytes in UTF-8 counts as two.
    out = Value::of_int(static_cast<std::int64_t>(item.text.size()));
    return true;
  }
  if (is_nothing(item)) return fail(error, "len of untyped nil");
  return fail(error, "len of type " + std::string(type_name(item)));
}

// Kinds as comparisons see them; nil and the empty data are both "nothing".
enum class Basic { nothing, boolean, integer, floating, complex, string };

Basic basic_kind(const Value& v) {
  switch (v.kind) {
    case Kind::no_value:
    case Kind::nil:
      return Basic::nothing;
    case Kind::boolean:
      return Basic::boolean;
    case Kind::integer:
      return Basic::integer;
    case Kind::floating:
      return Basic::floating;
    case Kind::complex:
      return Basic::complex;
    case Kind::string:
      return Basic::string;
  }
  return Basic::nothing;
}

// Reads just the field that belongs to `kind`, so both values must already be known to have that
// basic kind.
bool same_value(const Value& a, const Value& b, Basic kind) {
  switch (kind) {
    case Basic::nothing:
      return true;
    case Basic::boolean:
      return a.boolean == b.boolean;
    case Basic::integer:
      return a.integer == b.integer;
    case Basic::floating:
      // Ordinary floating-point equality: NaN differs from itself, and 0.0 equals -0.0.
      return a.real == b.real;
    case Basic::complex:
      return a.real == b.real && a.imag == b.imag;
    case Basic::string:
      return a.text == b.text;
  }
  return false;
}

// True if the first argument equals any of the others. Comparing with nothing is simply
// false; two different kinds of value cannot be compared.
bool equal_any(std::span<const Value> args, bool& truth, std::string& error) {
  // The table asks for one argument at least, so a lone one can get this far and is refused here.
  if (args.size() < 2) return fail(error, "missing argument for comparison");
  const Basic k1 = basic_kind(args[0]);
  for (const Value& arg : args.subspan(1)) {
    const Basic k2 = basic_kind(arg);
    // Arguments are examined in order and a match ends the search, so eq 1 1 "a" is true, while eq
    // 1 "a" 1 fails at the string. Nothing against a real value is skipped as unequal; two
    // nothings have the same kind and count as equal.
    if (k1 != k2) {
      if (k1 != Basic::nothing && k2 != Basic::nothing)
        return fail(error, std::string(kIncompatible));
      continue;
    }
    if (same_value(args[0], arg, k1)) {
      truth = true;
      return true;
    }
  }
  truth = false;
  return true;
}

// Orders two values of the same basic kind. Integers, floats and strings have an order, strings
// byte by byte; booleans and complex numbers do not and fail, as does nothing on either side.
bool less_than(const Value& a, const Value& b, bool& truth, std::string& error) {
  const Basic k1 = basic_kind(a);
  const Basic k2 = basic_kind(b);
  if (k1 == Basic::nothing || k2 == Basic::nothing) return fail(error, std::string(kInvalidType));
  if (k1 != k2) return fail(error, std::string(kIncompatible));
  switch (k1) {
    case Basic::integer:
      truth = a.integer < b.integer;
      return true;
    case Basic::floating:
      truth = a.real < b.real;
      return true;
    case Basic::string:
      truth = a.text < b.text;
      return true;
    default:
      return fail(error, std::string(kInvalidType));
  }
}

// Builds six comparisons from two: equal_any and less_than. ne negates eq, ge negates lt, and gt
// negates le. The ordering cases read args[0] and args[1] directly, so two arguments must be
// present.
bool compare(Builtin id, std::span<const Value> args, Value& out, std::string& error) {
  bool truth = false;
  switch (id) {
    case Builtin::eq:
    case Builtin::ne:
      if (!equal_any(args, truth, error)) return false;
      if (id == Builtin::ne) truth = !truth;
      break;
    case Builtin::lt:
    case Builtin::ge:
      if (!less_than(args[0], args[1], truth, error)) return false;
      if (id == Builtin::ge) truth = !truth;
      break;
    case Builtin::le:
    case Builtin::gt:
      if (!less_than(args[0], args[1], truth, error)) return false;
      // "Less or equal" asks for equality only if "less" was false. For gt 3 2 both answers are
      // false, and the negation below makes it true; for gt 2 2 equality is true and the result is
      // false.
      if (!truth && !equal_any(args, truth, error)) return false;
      if (id == Builtin::gt) truth = !truth;
      break;
    default:
      break;
  }
  out = Value::of_bool(truth);
  return true;
}

}  // namespace

// The pointer refers to the constant table, so it stays valid for the whole run and the caller
// does not own it.
const BuiltinInfo* find_builtin(std::string_view name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const BuiltinInfo& builtin_info(Builtin id) {
  return kBuiltins[static_cast<std::size_t>(id)];
}

// Does not check argument counts: len, not, call and printf read args[0] directly, and printf
// takes its text as the format. The caller must already have applied the limits and parameter
// kinds in BuiltinInfo.
bool call_builtin(Builtin id, std::span<const Value> args, std::string_view callee, Value& out,
                  std::string& error) {
  switch (id) {
    case Builtin::html:
      return escape(args, append_html_escaped, out, error);
    case Builtin::js:
      return escape(args, append_js_escaped, out, error);
    case Builtin::urlquery:
      return escape(args, append_query_escaped, out, error);
    case Builtin::print:
    case Builtin::println:
    case Builtin::printf: {
      std::string text;
      // All three printers get the same limit and report whether the text fitted. On failure the
      // partial text is dropped and `out` is left untouched.
      const bool fits = id == Builtin::print ? append_print(text, args, kMaxResultBytes)
                        : id == Builtin::println
                            ? append_println(text, args, kMaxResultBytes)
                            : append_printf(text, args[0].text, args.subspan(1), kMaxResultBytes);
      if (!fits) return too_long(error);
      out = Value::of_string(std::move(text));
      return true;
    }
    case Builtin::len:
      return length_of(args[0], out, error);
    case Builtin::index:
      return index_of(args, out, error);
    case Builtin::slice:
      return slice_of(args, out, error);
    case Builtin::not_:
      out = Value::of_bool(!is_true(args[0]));
      return true;
    case Builtin::call:
      // Pages cannot hold functions, so nothing is ever callable.
      if (is_nothing(args[0])) return fail(error, "call of nil");
      // call fails for every argument; the source text in `callee` lets the message name the
      // expression as the page wrote it.
      return fail(error, "non-function " + std::string(callee) + " of type " +
                             std::string(type_name(args[0])));
    case Builtin::eq:
    case Builtin::ne:
    case Builtin::lt:
    case Builtin::le:
    case Builtin::gt:
    case Builtin::ge:
      return compare(id, args, out, error);
    // Listed so that the switch names every built-in; both fall through to the internal error
    // below.
    case Builtin::and_:
    case Builtin::or_:
      break;
  }
  return fail(error, "internal error: and/or reached call_builtin");
}

}  // namespace tmpl
