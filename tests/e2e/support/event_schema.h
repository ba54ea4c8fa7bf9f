// The checks of docs/events.schema.json that an event stream must pass, made in the
// test's own process: a validator program per run cost a Python interpreter and its
// schema library on every checked run of the fault matrices. It knows the keywords the
// schema uses (JSON Schema draft 7: type, const, enum, required, properties,
// additionalProperties, items, minimum, maximum, minLength, pattern, allOf, anyOf, oneOf,
// not, if/then/else and "#/..." references); a schema with any other keyword is refused
// when it is loaded, so that a new keyword cannot pass unchecked. EventSchemaTest keeps
// its verdicts equal to python3-jsonschema's on a table of events.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelvora::e2e {

class EventSchema {
 public:
  // Throws std::invalid_argument for a keyword it does not know.
  explicit EventSchema(nlohmann::json schema);

  // What is wrong with `event` ("<what> at /path"), or nothing.
  std::vector<std::string> Faults(const nlohmann::json& event) const;

 private:
  void Check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
             std::vector<std::string>& faults) const;
  bool Valid(const nlohmann::json& schema, const nlohmann::json& value) const;

  nlohmann::json root_;
};

// The schema of docs/events.schema.json, loaded once.
const EventSchema& DocumentedEventSchema();

// Each fault of the stream ("line N: ..."): a line that is not JSON or not valid
// against the schema, or a last line without its line end.
std::vector<std::string> EventStreamFaults(const EventSchema& schema, const std::string& stream);

}  // namespace zelvora::e2e
