// Root of the crypto objects that are made from a class reference: a class
// reference here is a factory that returns a new object of the class.
#pragma once
#include "framework/wkSysUtils.h"

class TwkConfigObject : public TObject {
 public:
  TwkConfigObject() = default;
};

// A "class reference": makes a new object of one TwkConfigObject subclass.
using TwkConfigObjectClass = TwkConfigObject* (*)();

template <class T>
TwkConfigObject* CreateConfigObject() {
  return new T();
}
