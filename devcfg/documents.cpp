// documents.cpp - the security policy and registry documents, each one template filled by stringformat. Portable.
#include "devcfg/documents.h"

namespace {

int32_t signedvalue(uint32_t value) { return static_cast<int32_t>(value); }

} // namespace

std::string policysetdoc(uint32_t policy, uint32_t value) {
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm name=\"%d\" "
      "value=\"%d\"/> </characteristic> </wap-provisioningdoc>",
      signedvalue(policy), signedvalue(value));
}

std::string policyquerydoc(uint32_t policy) {
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"SecurityPolicy\"> <parm-query name=\"%d\"/> "
      "</characteristic> </wap-provisioningdoc>",
      signedvalue(policy));
}

std::string regsetdoc(const std::string& key, const std::string& name, const std::string& datatype,
                      const std::string& value) {
  std::string attribute = datatype.empty() ? std::string() : stringformat(" datatype=\"%s\"", datatype.c_str());
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
      "translation=\"filesystem\" > <parm name=\"%s\" %s value=\"%s\" /> </characteristic> "
      "</characteristic> </wap-provisioningdoc>",
      key.c_str(), name.c_str(), attribute.c_str(), value.c_str());
}

std::string regsetintegerdoc(const std::string& key, const std::string& name, int32_t value) {
  return regsetdoc(key, name, "integer", stringformat("%d", value));
}

std::string regsetstringdoc(const std::string& key, const std::string& name, const std::string& value) {
  return regsetdoc(key, name, "string", value);
}

std::string regsetmultistringdoc(const std::string& key, const std::string& name, const StringList& values) {
  const std::string separator = "&#xF000;";
  return regsetdoc(key, name, "multiplestring", joinstrings(values, separator) + separator);
}

std::string regdeletekeydoc(const std::string& key) {
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"Registry\"> <nocharacteristic type=\"%s\" />  "
      "</characteristic> </wap-provisioningdoc>",
      key.c_str());
}

std::string regdeletevaluesdoc(const std::string& key, StringList::const_iterator first,
                               StringList::const_iterator last) {
  std::string entries;
  for (auto name = first; name != last; ++name) entries += stringformat("<noparm name=\"%s\" />", name->c_str());
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
      "translation=\"filesystem\" > %s </characteristic> </characteristic> </wap-provisioningdoc>",
      key.c_str(), entries.c_str());
}

std::string regquerykeydoc(const std::string& key) {
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic-query type=\"%s\" "
      "/>  </characteristic> </wap-provisioningdoc>",
      key.c_str());
}

std::string regqueryvaluedoc(const std::string& key, const std::string& name) {
  return stringformat(
      "<wap-provisioningdoc> <characteristic type=\"Registry\"> <characteristic type=\"%s\"  "
      "translation=\"filesystem\" > <parm-query name=\"%s\" /> </characteristic> </characteristic> "
      "</wap-provisioningdoc>",
      key.c_str(), name.c_str());
}
