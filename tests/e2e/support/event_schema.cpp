/*
 * Checks JSON values against a JSON Schema held as parsed JSON and gathers the mismatches as text
 * instead of stopping at the first. The constructor walks the schema and throws on a keyword it
 * does not know, so the recursive check can look up just the keywords it handles. That check
 * carries the path inside the value and a shared list of faults; where a keyword needs only a yes
 * or no, it runs again with a list that is thrown away. The stream function applies this to a text
 * line by line and puts the line number before each fault.
 */
#include "support/event_schema.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zelvora::e2e {
namespace {

using Json = nlohmann::json;

// Keywords that only describe, and keywords that are checked.
const std::set<std::string, std::less<>> kAnnotations = {"$schema", "$id", "title", "description",
                                                         "definitions"};
// A name in this set lets a schema load, so a name added here also needs its branch in Check;
// otherwise the keyword would be accepted and have no effect.
const std::set<std::string, std::less<>> kChecked = {
    "$ref",  "type",    "const",   "enum",      "required", "properties", "additionalProperties",
    "items", "minimum", "maximum", "minLength", "pattern",  "allOf",      "anyOf",
    "oneOf", "not",     "if",      "then",      "else"};

// Every keyword of every schema inside `schema` is one of the above.
void RefuseUnknownKeywords(const Json& schema, const std::string& at) {
  if (schema.is_boolean()) return;
  if (!schema.is_object()) throw std::invalid_argument("not a schema at " + at);
  for (const auto& [key, value] : schema.items()) {
    if (!kAnnotations.contains(key) && !kChecked.contains(key)) {
      throw std::invalid_argument("the schema uses \"" + key + "\" at " + at +
                                  ", which this check does not know");
    }
    const std::string here = at + "/" + key;
    if (key == "properties" || key == "definitions") {
      // The keys below these two are names chosen by the schema's author, not keywords, so they go
      // into the path and only their values are walked as schemas. A property that happens to be
      // called "format" is therefore no unknown keyword.
      for (const auto& [name, sub] : value.items()) RefuseUnknownKeywords(sub, here + "/" + name);
    } else if (key == "additionalProperties" || key == "not" || key == "if" || key == "then" ||
               key == "else") {
      RefuseUnknownKeywords(value, here);
    } else if (key == "items") {
      // A list would give each position a schema of its own, while Check applies one schema to all
      // elements.
      if (!value.is_object() && !value.is_boolean()) {
        throw std::invalid_argument("\"items\" as a list at " + here + " is not known here");
      }
      RefuseUnknownKeywords(value, here);
    } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
      for (std::size_t i = 0; i < value.size(); ++i) {
        RefuseUnknownKeywords(value[i], here + "/" + std::to_string(i));
      }
    } else if (key == "$ref" && !value.get<std::string>().starts_with("#/")) {
      // Check resolves a reference as a JSON pointer from the root, so one into another document
      // could not be followed.
      throw std::invalid_argument("only references inside the schema are known: " + here);
    }
  }
}

// A type name outside this list throws when a value is checked against it, not when the schema is
// loaded.
bool IsType(const Json& value, std::string_view type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "number") return value.is_number();
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    // A float with no fraction counts as an integer: 3.0 passes, 3.5 does not. The finite test is
    // needed because floor(infinity) equals infinity.
    const double d = value.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  throw std::invalid_argument("unknown type \"" + std::string(type) + "\"");
}

// Characters, not bytes: the schema counts code points.
std::size_t CodePoints(const std::string& text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9 of
  // "é" give one: C3 & C0 is C0, A9 & C0 is 80.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

EventSchema::EventSchema(Json schema) : root_(std::move(schema)) {
  // The walk reads root_, because the parameter has already been moved from.
  RefuseUnknownKeywords(root_, "");
}

// The faults found here stay in a local list, so a failed alternative or condition adds nothing to
// the caller's report. The path is empty because nobody reads it.
bool EventSchema::Valid(const Json& schema, const Json& value) const {
  std::vector<std::string> faults;
  Check(schema, value, "", faults);
  return faults.empty();
}

// Appends to `faults` and goes on, so one value can yield several. Keywords about objects, arrays,
// numbers or strings are skipped for a value of another kind: "minimum" says nothing against a
// string unless "type" does.
void EventSchema::Check(const Json& schema, const Json& value, const std::string& at,
                        std::vector<std::string>& faults) const {
  const std::string where = " at " + (at.empty() ? std::string("/") : at);
  if (schema.is_boolean()) {
    if (!schema.get<bool>()) faults.push_back("nothing is allowed" + where);
    return;
  }
  if (const auto ref = schema.find("$ref"); ref != schema.end()) {
    // Dropping the "#" turns "#/definitions/id" into the pointer "/definitions/id"; at() throws if
    // the schema has no such place. The value is the same one, so its path stays as it is.
    Check(root_.at(Json::json_pointer(ref->get<std::string>().substr(1))), value, at, faults);
  }
  if (const auto type = schema.find("type"); type != schema.end()) {
    bool fits = false;
    if (type->is_string()) {
      fits = IsType(value, type->get<std::string>());
    } else {
      // With a list of types, one that fits is enough.
      for (const Json& t : *type) fits = fits || IsType(value, t.get<std::string>());
    }
    if (!fits) faults.push_back(value.dump() + " is not of type " + type->dump() + where);
  }
  if (const auto c = schema.find("const"); c != schema.end() && value != *c) {
    faults.push_back(value.dump() + " is not " + c->dump() + where);
  }
  if (const auto e = schema.find("enum"); e != schema.end()) {
    bool listed = false;
    for (const Json& option : *e) listed = listed || value == option;
    if (!listed) faults.push_back(value.dump() + " is not one of " + e->dump() + where);
  }
  if (value.is_object()) {
    if (const auto r = schema.find("required"); r != schema.end()) {
      for (const Json& name : *r) {
        if (!value.contains(name.get<std::string>())) {
          faults.push_back(name.dump() + " is a required property" + where);
        }
      }
    }
    const auto properties = schema.find("properties");
    const auto additional = schema.find("additionalProperties");
    for (const auto& [key, sub] : value.items()) {
      if (properties != schema.end() && properties->contains(key)) {
        Check(properties->at(key), sub, at + "/" + key, faults);
      } else if (additional != schema.end()) {
        // Reached only for a property that "properties" does not name. With
        // "additionalProperties": false the subschema is the boolean false, so an extra key "x" at
        // the root is reported as "nothing is allowed at /x".
        Check(*additional, sub, at + "/" + key, faults);
      }
    }
  }
  if (value.is_array()) {
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        Check(*items, value[i], at + "/" + std::to_string(i), faults);
      }
    }
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    if (const auto m = schema.find("minimum"); m != schema.end() && number < m->get<double>()) {
      faults.push_back(value.dump() + " is less than the minimum of " + m->dump() + where);
    }
    if (const auto m = schema.find("maximum"); m != schema.end() && number > m->get<double>()) {
      faults.push_back(value.dump() + " is greater than the maximum of " + m->dump() + where);
    }
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (const auto m = schema.find("minLength");
        m != schema.end() && CodePoints(text) < m->get<std::size_t>()) {
      faults.push_back(value.dump() + " is too short" + where);
    }
    if (const auto p = schema.find("pattern"); p != schema.end()) {
      // The search is unanchored, as JSON Schema has it: the pattern "b" accepts "abc", and a
      // pattern for the whole text needs its own ^ and $.
      if (!std::regex_search(text, std::regex(p->get<std::string>(), std::regex::ECMAScript))) {
        faults.push_back(value.dump() + " does not match " + p->dump() + where);
      }
    }
  }
  if (const auto all = schema.find("allOf"); all != schema.end()) {
    // The faults of each part go straight into the caller's list, since every part has to hold.
    for (const Json& sub : *all) Check(sub, value, at, faults);
  }
  if (const auto any = schema.find("anyOf"); any != schema.end()) {
    bool one = false;
    for (const Json& sub : *any) one = one || Valid(sub, value);
    if (!one) faults.push_back(value.dump() + " is valid under none of anyOf" + where);
  }
  if (const auto one_of = schema.find("oneOf"); one_of != schema.end()) {
    int valid = 0;
    // No early stop here, unlike anyOf: a second match is a fault too, so all alternatives are
    // counted.
    for (const Json& sub : *one_of) valid += Valid(sub, value);
    if (valid != 1) {
      faults.push_back(value.dump() + " is valid under " + std::to_string(valid) +
                       " schemas of oneOf, not exactly one" + where);
    }
  }
  if (const auto n = schema.find("not"); n != schema.end() && Valid(*n, value)) {
    faults.push_back(value.dump() + " should not be valid under " + n->dump() + where);
  }
  if (const auto i = schema.find("if"); i != schema.end()) {
    // A value that fails "if" is no fault in itself; it only selects "else". If the selected
    // branch is absent, nothing more is checked.
    const auto branch = schema.find(Valid(*i, value) ? "then" : "else");
    if (branch != schema.end()) Check(*branch, value, at, faults);
  }
}

std::vector<std::string> EventSchema::Faults(const Json& event) const {
  std::vector<std::string> faults;
  Check(root_, event, "", faults);
  return faults;
}

const EventSchema& DocumentedEventSchema() {
  // A static local is initialised once, even with several threads. If the lambda throws, it stays
  // uninitialised and the next call tries again.
  static const EventSchema schema = [] {
    std::ifstream in(std::string(ZELVORA_TEST_SOURCE_DIR) + "/../docs/events.schema.json");
    if (!in) throw std::runtime_error("cannot read docs/events.schema.json");
    return EventSchema(Json::parse(in));
  }();
  return schema;
}

std::vector<std::string> EventStreamFaults(const EventSchema& schema, const std::string& stream) {
  std::vector<std::string> faults;
  // Has to look at the stream itself, because getline returns the same last line with or without
  // its line end. An empty stream has no faults.
  if (!stream.empty() && stream.back() != '\n') faults.push_back("the last line has no line end");
  std::istringstream lines(stream);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "line " + std::to_string(++number) + ": ";
    // With exceptions turned off, a parse failure gives a discarded value, so one bad line does
    // not end the check of the others. An empty line between two events is "not JSON" as well.
    const Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      faults.push_back(prefix + "not JSON");
      continue;
    }
    for (const std::string& fault : schema.Faults(event)) faults.push_back(prefix + fault);
  }
  return faults;
}

}  // namespace zelvora::e2e
