// documents.h - the provisioning documents for security policies and registry keys and values. Portable.
//
// Each builder fills one fixed template and returns the single-line document. Texts go in exactly as given:
// nothing is escaped, checked or trimmed, so an XML special character must already be written as an entity.
#pragma once
#include "support/stringutils.h"

#include <cstdint>
#include <string>

// Numbers are taken as unsigned 32-bit values and written as signed decimal (0xFFFFFFFF gives "-1").
std::string policysetdoc(uint32_t policy, uint32_t value);
std::string policyquerydoc(uint32_t policy);

// An empty datatype leaves the datatype attribute out.
std::string regsetdoc(const std::string& key, const std::string& name, const std::string& datatype,
                      const std::string& value);
std::string regsetintegerdoc(const std::string& key, const std::string& name, int32_t value);
std::string regsetstringdoc(const std::string& key, const std::string& name, const std::string& value);
// The elements joined with the separator "&#xF000;", plus one more separator at the end.
std::string regsetmultistringdoc(const std::string& key, const std::string& name, const StringList& values);

std::string regdeletekeydoc(const std::string& key);
// One noparm entry for each name of [first, last), in order.
std::string regdeletevaluesdoc(const std::string& key, StringList::const_iterator first,
                               StringList::const_iterator last);

std::string regquerykeydoc(const std::string& key);
std::string regqueryvaluedoc(const std::string& key, const std::string& name);
