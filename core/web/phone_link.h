#pragma once

#include <string>

namespace velkarin {

// The phone page as the settings window shows it and changes it: its secret and whether it
// runs. Implemented by the page's owner; used on the GUI thread only. The token is read from
// the credential store at the first call that needs it.
class PhoneLink {
public:
    virtual ~PhoneLink() = default;
    // The secret of the page's links. Shown to the user in the link and its QR code; never
    // printed.
    virtual const std::string& token() = 0;
    // Whether the token is kept in the credential store; false when the store could not be
    // reached and the token lasts for this run only.
    virtual bool token_kept() = 0;
    // Makes a new token at once: the old links and cookies stop working.
    virtual void renew_token() = 0;
    // Why the page does not run although it is switched on ("スマホ表示を開始できません: …");
    // empty while it runs or is off.
    virtual std::string failure() const = 0;
};

}  // namespace velkarin
