#pragma once
// Stand-ins for the run-time library's persistent base class and its copy errors.

#include "RTL.SysUtils.h"

#include <string>

// A copy or cast between classes that do not fit.
class EInvalidCast : public Exception
{
public:
  using Exception::Exception;
};

// Copying goes through the source: Dest.Assign(Source) asks Source to copy itself into Dest,
// so a class decides itself which targets it can fill.
class TPersistent
{
public:
  virtual ~TPersistent() = default;

  virtual std::string ClassName() const { return "TPersistent"; }
  virtual std::string ToString() const { return ClassName(); }
  virtual void Assign(const TPersistent& Source) { Source.AssignTo(*this); }
  virtual void AssignTo(TPersistent& Dest) const
  {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest.ClassName());
  }

protected:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
};
