// Base of every parsed value that carries parameters (URIs, name-addresses, Vias, Content-Type).
// Parameters keep their written order and names; `param(p_x)` on a mutable value adds a missing
// parameter, while reading a missing one from a const value throws ParseException.
#pragma once

#include <memory>
#include <vector>

#include "resip/rutil/Logger.h"
#include "resip/sip/Parameter.h"
#include "resip/rutil/ParseException.h"
#include "resip/rutil/Subsystem.h"

namespace resip
{

class ParserCategory
{
 public:
   ParserCategory() = default;
   ParserCategory(const ParserCategory& other);
   ParserCategory& operator=(const ParserCategory& other);
   ParserCategory(ParserCategory&&) = default;
   ParserCategory& operator=(ParserCategory&&) = default;
   virtual ~ParserCategory() = default;

   template <class P>
   typename P::Type& param(const ParamTag<P>& tag)
   {
      Parameter* found = findParameter(tag.getName());
      P* typed = dynamic_cast<P*>(found);
      if (!typed)
      {
         std::unique_ptr<P> created(new P(tag.getName()));
         typed = created.get();
         replaceParameter(found, std::move(created));
      }
      return typed->value();
   }

   template <class P>
   const typename P::Type& param(const ParamTag<P>& tag) const
   {
      const P* typed = dynamic_cast<const P*>(findParameter(tag.getName()));
      if (!typed)
      {
         throwMissingParameter(tag.getName());
      }
      return typed->value();
   }

   template <class P>
   bool exists(const ParamTag<P>& tag) const
   {
      return findParameter(tag.getName()) != nullptr;
   }

   template <class P>
   void remove(const ParamTag<P>& tag)
   {
      removeParameter(tag.getName());
   }

   void clearParameters() { mParameters.clear(); }
   EncodeStream& encodeParameters(EncodeStream& stream) const;

 protected:
   // Reads ";name[=value]" pieces from [first, last) of `text`, which after any blanks starts at
   // the first ';' (or is empty).
   void parseParameters(const Data& text, Data::size_type first = 0, Data::size_type last = Data::npos);

 private:
   Parameter* findParameter(const Data& name) const;
   void replaceParameter(Parameter* old, std::unique_ptr<Parameter> replacement);
   void removeParameter(const Data& name);
   [[noreturn]] static void throwMissingParameter(const Data& name);

   std::vector<std::unique_ptr<Parameter>> mParameters;
};

}  // namespace resip
