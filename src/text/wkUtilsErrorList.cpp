/*
 * Joins the stored messages; an empty list gives an empty string.
 */
#include "text/wkUtilsErrorList.h"

std::string TwkErrorList::GetText() const {
  std::string Text;
  for (const TEntry& E : FItems) Text += E.Message + "\r\n";
  return Text;
}
