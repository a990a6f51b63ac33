// What of a mailto: address reaches the mail client.
#include "webshell/plugins/mail_address.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(MailAddress, OnlySubjectBodyAndCopyPass) {
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hi%20there&body=x", "mailto:a@b.c?subject=Hi%20there&body=x"},
      {"mailto:a@b.c?attach=/home/p/.ssh/id_rsa&subject=x", "mailto:a@b.c?subject=x"},
      {"mailto:a@b.c?subject=x&attachment=file:///etc/passwd", "mailto:a@b.c?subject=x"},
      {"mailto:a@b.c?%61ttach=/etc/passwd", "mailto:a@b.c"},  // an encoded name is still read
      {"mailto:a@b.c?ATTACH=/x&SUBJECT=y", "mailto:a@b.c?subject=y"},
      {"mailto:a@b.c?to=c@d.e&bcc=f@g.h&cc=i@j.k", "mailto:a@b.c?cc=i%40j.k"},
      {"mailto:?body=a&x-unknown=1", "mailto:?body=a"},
      // A field hidden in a value does not come out again.
      {"mailto:a@b.c?subject=x%26attach%3D%2Fetc%2Fpasswd",
       "mailto:a@b.c?subject=x%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.c?subject=x?attach=/etc/passwd",
       "mailto:a@b.c?subject=x%3Fattach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.c?body=line%0Aline&subject", "mailto:a@b.c?body=line%0Aline&subject="},
      {"mailto:a@b.c?subject=%00x&body=y", "mailto:a@b.c?body=y"},  // undecodable: dropped
      {"mailto:a@b.c?&&subject=x&", "mailto:a@b.c?subject=x"},
      {"mailto:a@b.c#frag?attach=x", "mailto:a@b.c"},
  };
  for (const auto& [given, handed] : cases) {
    EXPECT_EQ(mail_address_for_desktop(given), handed) << given;
  }
}

}  // namespace
}  // namespace webshell
