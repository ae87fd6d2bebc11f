// Every rule table of the library by classifier and list name, for tools that show, enumerate
// or compile the rules. The classifiers run these same tables.
#ifndef QUORVEX_BOUNDARY_RULE_CATALOG_H
#define QUORVEX_BOUNDARY_RULE_CATALOG_H

#include <span>
#include <string_view>

#include "text/rules.h"

namespace quorvex::catalog {

struct NamedList {
  std::string_view classifier;  // the export, e.g. "QVZCheckUsername_Hard"
  std::string_view list;        // the list's name as its classifier reports it in a Reason
  const char16_t* label;        // the label every rule of the list gives
  std::span<const rules::Rule> rules;
};

std::span<const NamedList> lists() noexcept;

}  // namespace quorvex::catalog

#endif  // QUORVEX_BOUNDARY_RULE_CATALOG_H
