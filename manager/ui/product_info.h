// What the About box tells about the product and its maker, kept in one
// place: addresses, legal notices and credits.
#pragma once

namespace kvr::manager::ui::product {

inline constexpr const char* MakerName = "Kestrovane Corporation";
inline constexpr const char* WebSiteAddress = "www.kestrovane.example";
inline constexpr const char* CompanyPageAddress = "https://www.kestrovane.example/company/";
inline constexpr const char* SupportEmail = "support@kestrovane.example";
inline constexpr const char* LegalNotices[2] = {
    "Copyright (C) 2026 Kestrovane Corporation. All rights reserved.",
    "Kestrovane Device Server is a trademark of Kestrovane Corporation."};
inline constexpr const char* Credits[2] = {
    "Qt 6 (The Qt Company Ltd.), used under the GNU LGPL version 3.",
    "Liberation and DejaVu fonts, used under their free licences."};

}  // namespace kvr::manager::ui::product
