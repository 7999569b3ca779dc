-- Wireshark dissector for fnstand frame captures (fnstand-cli --capture FILE, or the check box
-- on "Опции"): drive frames on link type USER0 and server packets on USER1.
--
--   tshark -X lua_script:contrib/wireshark/fnstand.lua -r capture.pcapng -V
--
-- or copy it into ~/.local/lib/wireshark/plugins/. Every byte is read through the buffer's
-- bounds-checked ranges; a record shorter than its layout is marked malformed.

local bit = bit32 or bit

local fn = Proto("fnstand_fn", "fnstand drive frame")
local srv = Proto("fnstand_srv", "fnstand server packet")

local directions_fn = {[0] = "to the drive", [1] = "from the drive"}
local directions_srv = {[0] = "to the server", [1] = "from the server"}
local transports = {[0] = "serial", [1] = "I2C", [2] = "adapter board"}

local pf = {
  direction = ProtoField.uint8("fnstand_fn.direction", "Direction", base.DEC, directions_fn),
  transport = ProtoField.uint8("fnstand_fn.transport", "Transport", base.DEC, transports),
  masked = ProtoField.uint16("fnstand_fn.masked", "Masked request bytes", base.DEC),
  capacity = ProtoField.uint16("fnstand_fn.capacity", "Answer buffer", base.DEC),
  start = ProtoField.uint8("fnstand_fn.start", "Start", base.HEX),
  length = ProtoField.uint16("fnstand_fn.length", "Length", base.DEC),
  command = ProtoField.uint8("fnstand_fn.command", "Command", base.HEX),
  status = ProtoField.uint8("fnstand_fn.status", "Status", base.HEX),
  data = ProtoField.bytes("fnstand_fn.data", "Data"),
  crc = ProtoField.uint16("fnstand_fn.crc", "CRC", base.HEX),
  crc_ok = ProtoField.bool("fnstand_fn.crc_ok", "CRC correct"),
}

local sf = {
  direction = ProtoField.uint8("fnstand_srv.direction", "Direction", base.DEC, directions_srv),
  peer = ProtoField.string("fnstand_srv.peer", "Peer"),
  signature = ProtoField.uint32("fnstand_srv.signature", "Signature", base.HEX),
  sproto = ProtoField.uint16("fnstand_srv.s_protocol", "S-protocol", base.HEX),
  pproto = ProtoField.uint16("fnstand_srv.p_protocol", "P-protocol", base.HEX),
  drive = ProtoField.string("fnstand_srv.drive", "Drive number"),
  body_size = ProtoField.uint16("fnstand_srv.body_size", "Body size", base.DEC),
  flags = ProtoField.uint16("fnstand_srv.flags", "Flags", base.HEX),
  check = ProtoField.uint16("fnstand_srv.check", "Check code", base.HEX),
  msg_length = ProtoField.uint16("fnstand_srv.msg.length", "Message length", base.DEC),
  msg_crc = ProtoField.uint16("fnstand_srv.msg.crc", "Message CRC 16", base.HEX),
  msg_type = ProtoField.uint8("fnstand_srv.msg.type", "Message type", base.HEX),
  msg_doc_type = ProtoField.uint8("fnstand_srv.msg.document_type", "Document type", base.DEC),
  msg_crypto = ProtoField.uint8("fnstand_srv.msg.crypto_version", "Crypto-protocol version", base.DEC),
  msg_processing = ProtoField.uint8("fnstand_srv.msg.processing", "Processing flags", base.DEC),
  msg_protection = ProtoField.uint8("fnstand_srv.msg.protection", "Protection flags", base.HEX),
  msg_drive = ProtoField.bytes("fnstand_srv.msg.drive", "Drive number"),
  msg_document = ProtoField.uint24("fnstand_srv.msg.document", "Document number", base.DEC),
  msg_series = ProtoField.uint16("fnstand_srv.msg.series", "Series", base.DEC),
  body = ProtoField.bytes("fnstand_srv.body", "Body"),
}
srv.fields = sf

local tlv_tag = ProtoField.uint16("fnstand.tlv.tag", "Tag", base.DEC)
local tlv_length = ProtoField.uint16("fnstand.tlv.length", "Length", base.DEC)
fn.fields = {pf.direction, pf.transport, pf.masked, pf.capacity, pf.start, pf.length, pf.command,
             pf.status, pf.data, pf.crc, pf.crc_ok, tlv_tag, tlv_length}

local e_malformed = ProtoExpert.new("fnstand.malformed", "Record shorter than its layout",
                                    expert.group.MALFORMED, expert.severity.ERROR)
local e_crc = ProtoExpert.new("fnstand.bad_crc", "CRC does not match", expert.group.CHECKSUM,
                              expert.severity.WARN)
fn.experts = {e_malformed, e_crc}

-- The tag dictionary of fnstand (src/tlv/dictionary.cpp): tag = {type, name}.
local tags = {
  [1] = {"stlv", "Отчет о регистрации"},
  [11] = {"stlv", "Отчет об изменении параметров регистрации"},
  [2] = {"stlv", "Отчет об открытии смены"},
  [21] = {"stlv", "Отчет о текущем состоянии расчетов"},
  [3] = {"stlv", "Кассовый чек"},
  [31] = {"stlv", "Кассовый чек коррекции"},
  [4] = {"stlv", "Бланк строгой отчетности"},
  [41] = {"stlv", "Бланк строгой отчетности коррекции"},
  [5] = {"stlv", "Отчет о закрытии смены"},
  [6] = {"stlv", "Отчет о закрытии фискального накопителя"},
  [7] = {"stlv", "Подтверждение оператора"},
  [81] = {"stlv", "Запрос о коде маркировки"},
  [82] = {"stlv", "Уведомление о реализации маркированного товара"},
  [83] = {"stlv", "Ответ на запрос"},
  [84] = {"stlv", "Квитанция на уведомление"},
  [1001] = {"byte", "автоматический режим"},
  [1002] = {"byte", "автономный режим"},
  [1005] = {"ascii", "адрес оператора перевода"},
  [1008] = {"ascii", "тел./эл.адрес покупателя"},
  [1009] = {"ascii", "адрес расчетов"},
  [1010] = {"vln", "размер вознаграждения платежного агента"},
  [1012] = {"time", "дата, время"},
  [1013] = {"ascii", "заводской номер ККТ"},
  [1016] = {"ascii", "ИНН оператора перевода"},
  [1017] = {"ascii", "ИНН ОФД"},
  [1018] = {"ascii", "ИНН пользователя"},
  [1019] = {"ascii", "информационное cообщение"},
  [1020] = {"vln", "ИТОГ"},
  [1021] = {"ascii", "кассир"},
  [1022] = {"byte", "код ответа ОФД"},
  [1023] = {"fvln", "количество"},
  [1026] = {"ascii", "наименование оператора перевода «ОПЕРАТОР ПЕРЕВОДА»"},
  [1030] = {"ascii", "наименование товара"},
  [1031] = {"vln", "форма расчета – наличными"},
  [1034] = {"fvln", "наценка (ставка)"},
  [1035] = {"vln", "наценка (сумма)"},
  [1036] = {"ascii", "номер автомата"},
  [1037] = {"ascii", "регистрационный номер ККТ"},
  [1038] = {"int32", "номер смены"},
  [1040] = {"int32", "порядковый номер фискального документа"},
  [1041] = {"ascii", "заводской номер фискального накопителя"},
  [1042] = {"int32", "номер чека за смену"},
  [1043] = {"vln", "общая стоимость позиции с учетом скидок и наценок"},
  [1044] = {"ascii", "операция платежного агента"},
  [1046] = {"ascii", "наименование ОФД"},
  [1048] = {"ascii", "наименование пользователя"},
  [1050] = {"byte", "признак исчерпания ресурса ФН"},
  [1051] = {"byte", "признак необходимости срочной замены ФН"},
  [1052] = {"byte", "признак переполнения памяти ФН"},
  [1053] = {"byte", "признак превышения времени ожидания ответа ОФД"},
  [1054] = {"byte", "признак расчета"},
  [1055] = {"byte", "применяемая система налогообложения"},
  [1056] = {"byte", "признак шифрования"},
  [1057] = {"byte", "признак платежного агента"},
  [1059] = {"stlv", "наименование товара (реквизиты)"},
  [1060] = {"ascii", "адрес сайта ФНС"},
  [1062] = {"byte", "системы налогообложения"},
  [1063] = {"fvln", "скидка (ставка)"},
  [1064] = {"vln", "скидка (сумма)"},
  [1067] = {"stlv", "сообщение оператора для ККТ"},
  [1068] = {"stlv", "сообщение оператора для ФН"},
  [1071] = {"stlv", "сторно товара (реквизиты)"},
  [1073] = {"ascii", "телефон платежного агента"},
  [1074] = {"ascii", "телефон оператора по приему платежей"},
  [1075] = {"ascii", "телефон оператора перевода"},
  [1077] = {"array", "фискальный признак документа"},
  [1078] = {"array", "ФПО"},
  [1079] = {"vln", "цена за единицу"},
  [1080] = {"ascii", "штриховой код EAN13"},
  [1081] = {"vln", "форма расчета – электронными"},
  [1084] = {"stlv", "дополнительный реквизит пользователя"},
  [1085] = {"ascii", "наименование дополнительного реквизита пользователя"},
  [1086] = {"ascii", "значение дополнительного реквизита пользователя"},
  [1097] = {"int32", "количество непереданных документов ФД"},
  [1098] = {"time", "дата и время первого из непереданных ФД"},
  [1101] = {"byte", "код причины перерегистрации"},
  [1102] = {"vln", "сумма НДС чека по ставке 20%"},
  [1103] = {"vln", "сумма НДС чека по ставке 10%"},
  [1104] = {"vln", "сумма расчета по чеку с НДС по ставке 0%"},
  [1105] = {"vln", "сумма расчета по чеку без НДС"},
  [1106] = {"vln", "сумма НДС чека по расч. ставке 20/120"},
  [1107] = {"vln", "сумма НДС чека по расч. ставке 10/110"},
  [1108] = {"byte", "признак расчетов в сети Интернет"},
  [1109] = {"byte", "признак работы в сфере услуг"},
  [1110] = {"byte", "применяется для формирования БСО"},
  [1111] = {"int32", "количество фискальных документов за смену"},
  [1112] = {"stlv", "скидка/наценка"},
  [1113] = {"ascii", "наименование скидки"},
  [1114] = {"ascii", "наименование наценки"},
  [1115] = {"ascii", "адрес сайта для проверки ФП"},
  [1116] = {"int32", "номер первого непереданного документа"},
  [1117] = {"ascii", "адрес отправителя"},
  [1118] = {"int32", "количество кассовых чеков за смену"},
  [1126] = {"byte", "признак проведения лотереи"},
  [1129] = {"stlv", "счетчики операций «приход»"},
  [1130] = {"stlv", "счетчики операций «возврат прихода»"},
  [1131] = {"stlv", "счетчики операций «расход»"},
  [1132] = {"stlv", "счетчики операций «возврат расхода»"},
  [1133] = {"stlv", "счетчики операций по чекам коррекции (БСО коррекции)"},
  [1134] = {"int32", "количество чеков (БСО) со всеми признаками расчетов"},
  [1135] = {"int32", "количество чеков (БСО) по признаку расчетов"},
  [1136] = {"vln", "итоговая сумма в чеках (БСО) наличными денежными средствами"},
  [1138] = {"vln", "итоговая сумма в чеках (БСО) электронными средствами платежа"},
  [1139] = {"vln", "сумма НДС по ставке 20%"},
  [1140] = {"vln", "сумма НДС по ставке 10%"},
  [1141] = {"vln", "сумма НДС по расч. ставке 20/120"},
  [1142] = {"vln", "сумма НДС по расч. ставке 10/110"},
  [1143] = {"vln", "сумма расчетов с НДС по ставке 0%"},
  [1144] = {"int32", "количество кассовых чеков"},
  [1145] = {"stlv", "счетчики по признаку «приход»"},
  [1146] = {"stlv", "счетчики по признаку «расход»"},
  [1157] = {"stlv", "счетчики итогов ФН"},
  [1158] = {"stlv", "счетчики итогов непереданных ФД"},
  [1162] = {"array", "код товара"},
  [1163] = {"stlv", "код товара"},
  [1171] = {"ascii", "телефон поставщика"},
  [1173] = {"byte", "тип коррекции"},
  [1174] = {"stlv", "основание для коррекции"},
  [1177] = {"ascii", "наименование документа основания для коррекции"},
  [1178] = {"time", "дата документа основания для коррекции"},
  [1179] = {"ascii", "номер документа основания для коррекции"},
  [1183] = {"vln", "сумма расчетов без НДС"},
  [1187] = {"ascii", "место расчетов"},
  [1188] = {"ascii", "версия ККТ"},
  [1189] = {"byte", "версия ФФД ККТ"},
  [1190] = {"byte", "версия ФФД ФН"},
  [1191] = {"ascii", "дополнительный реквизит предмета расчета"},
  [1192] = {"ascii", "дополнительный реквизит чека (БСО)"},
  [1193] = {"byte", "признак проведения азартных игр"},
  [1194] = {"stlv", "счетчики итогов смены"},
  [1197] = {"ascii", "единица измерения предмета расчёта"},
  [1198] = {"vln", "размер НДС за единицу предмета расчета"},
  [1199] = {"byte", "ставка НДС"},
  [1200] = {"vln", "сумма НДС за предмет расчета"},
  [1201] = {"vln", "общая итоговая сумма в чеках (БСО)"},
  [1203] = {"ascii", "ИНН кассира"},
  [1205] = {"int32", "коды причин изменения сведений о ККТ"},
  [1206] = {"byte", "сообщение оператора"},
  [1207] = {"byte", "продажа подакцизного товара"},
  [1209] = {"byte", "версия ФФД"},
  [1212] = {"byte", "признак предмета расчета"},
  [1213] = {"int16", "ресурс ключей ФП"},
  [1214] = {"byte", "признак способа расчета"},
  [1215] = {"vln", "сумма по чеку (БСО) предоплатой (зачетом аванса)"},
  [1216] = {"vln", "сумма по чеку (БСО) постоплатой (в кредит)"},
  [1217] = {"vln", "сумма по чеку (БСО) встречным предоставлением"},
  [1218] = {"vln", "итоговая сумма в чеках (БСО) предоплатами (авансами)"},
  [1219] = {"vln", "итоговая сумма в чеках (БСО) постоплатами (кредитами)"},
  [1220] = {"vln", "итоговая сумма в чеках (БСО) встречными предоставлениями"},
  [1221] = {"byte", "признак установки принтера в автомате"},
  [1222] = {"byte", "признак агента по предмету расчета"},
  [1223] = {"stlv", "данные агента"},
  [1224] = {"stlv", "данные поставщика"},
  [1226] = {"ascii", "ИНН поставщика"},
  [1225] = {"ascii", "наименование поставщика"},
  [1227] = {"ascii", "покупатель (клиент)"},
  [1228] = {"ascii", "ИНН покупателя (клиента)"},
  [1229] = {"vln", "акциз"},
  [1230] = {"ascii", "код страны происхождения товара"},
  [1231] = {"ascii", "номер таможенной декларации товара"},
  [1232] = {"stlv", "счетчики по признаку «возврат прихода»"},
  [1233] = {"stlv", "счетчики по признаку «возврат расхода»"},
  [1243] = {"ascii", "дата рождения покупателя (клиента)"},
  [1244] = {"ascii", "гражданство"},
  [1245] = {"ascii", "код вида документа, удостоверяющего личность"},
  [1246] = {"ascii", "данные документа, удостоверяющего личность"},
  [1254] = {"ascii", "адрес покупателя (клиента)"},
  [1256] = {"stlv", "сведения о покупателе (клиенте)"},
  [1260] = {"stlv", "отраслевой реквизит предмета расчета"},
  [1261] = {"stlv", "отраслевой реквизит чека"},
  [1262] = {"ascii", "идентификатор ФОИВ"},
  [1263] = {"ascii", "дата документа основания"},
  [1264] = {"ascii", "номер документа основания"},
  [1265] = {"ascii", "значение отраслевого реквизита"},
  [1270] = {"stlv", "сведения об операции"},
  [1271] = {"byte", "идентификатор операции"},
  [1272] = {"ascii", "данные операции"},
  [1273] = {"time", "дата, время операции"},
  [1290] = {"int32", "признаки условий применения ККТ"},
  [1291] = {"stlv", "дробное количество маркированного товара"},
  [1293] = {"vln", "числитель"},
  [1294] = {"vln", "знаменатель"},
  [1300] = {"ascii", "КТ не распознан"},
  [1301] = {"ascii", "КТ EAN-8"},
  [1302] = {"ascii", "КТ EAN-13"},
  [1303] = {"ascii", "КТ КТ ITF-14"},
  [1304] = {"ascii", "КТ GS1.0"},
  [1305] = {"ascii", "КТ GS1.М"},
  [1306] = {"ascii", "КТ КМК"},
  [1307] = {"ascii", "КТ МИ"},
  [1308] = {"ascii", "КТ ЕГАИС-2.0"},
  [1309] = {"ascii", "КТ ЕГАИС-3.0"},
  [1320] = {"ascii", "КТ в формате Ф.1"},
  [1321] = {"ascii", "КТ в формате Ф.2"},
  [1322] = {"ascii", "КТ в формате Ф.3"},
  [1323] = {"ascii", "КТ в формате Ф.4"},
  [1324] = {"ascii", "КТ в формате Ф.5"},
  [1325] = {"ascii", "КТ в формате Ф.6"},
  [2000] = {"ascii", "код маркировки"},
  [2001] = {"int32", "номер запроса"},
  [2002] = {"int32", "номер уведомления"},
  [2003] = {"byte", "планируемый статус товара"},
  [2004] = {"byte", "результат проверки КМ"},
  [2005] = {"byte", "результаты обработки запроса"},
  [2006] = {"byte", "результаты обработки уведомления"},
  [2007] = {"stlv", "данные о маркированном товаре"},
  [2100] = {"byte", "тип кода маркировки"},
  [2101] = {"ascii", "идентификатор товара"},
  [2102] = {"byte", "признак режима контроля оборота товара"},
  [2103] = {"byte", "признак торговли маркированными товарами"},
  [2104] = {"int32", "количество непереданных уведомлений"},
  [2105] = {"byte", "результаты проверок в ответе на запрос"},
  [2106] = {"byte", "результат проверки сведений о товаре"},
  [2107] = {"byte", "коды обработки уведомлений"},
  [2108] = {"byte", "мера количества предмета расчета"},
  [2109] = {"byte", "сведения о статусе товара"},
  [2110] = {"byte", "присвоенный статус товара"},
  [2111] = {"byte", "коды обработки уведомления"},
  [2112] = {"byte", "признак некорректных кодов маркировки"},
  [2113] = {"byte", "признак некорректных запросов и уведомлений"},
  [2114] = {"time", "дата и время запроса"},
  [2115] = {"ascii", "контрольный код КМ"},
  [2116] = {"byte", "вид операции"},
}

-- CRC-16/CCITT-FALSE over a range: polynomial 1021h, preset FFFFh, no reflection.
local function crc16(range)
  local crc = 0xFFFF
  for i = 0, range:len() - 1 do
    crc = bit.bxor(crc, bit.lshift(range(i, 1):uint(), 8))
    for _ = 1, 8 do
      if bit.band(crc, 0x8000) ~= 0 then
        crc = bit.band(bit.bxor(bit.lshift(crc, 1), 0x1021), 0xFFFF)
      else
        crc = bit.band(bit.lshift(crc, 1), 0xFFFF)
      end
    end
  end
  return crc
end

-- The drive's texts are code page 866: its letters to UTF-8, anything else outside ASCII as "?".
local function cp866(range)
  local out = {}
  for i = 0, range:len() - 1 do
    local b = range(i, 1):uint()
    local cp
    if b < 0x80 then
      cp = b
    elseif b <= 0xAF then
      cp = 0x0410 + (b - 0x80)
    elseif b >= 0xE0 and b <= 0xEF then
      cp = 0x0440 + (b - 0xE0)
    elseif b == 0xF0 then
      cp = 0x0401
    elseif b == 0xF1 then
      cp = 0x0451
    elseif b == 0xFC then
      cp = 0x2116
    else
      cp = 0x3F
    end
    if cp < 0x80 then
      out[#out + 1] = string.char(cp)
    elseif cp < 0x800 then
      out[#out + 1] = string.char(0xC0 + math.floor(cp / 64), 0x80 + cp % 64)
    else
      out[#out + 1] = string.char(0xE0 + math.floor(cp / 4096), 0x80 + math.floor(cp / 64) % 64, 0x80 + cp % 64)
    end
  end
  return table.concat(out)
end

-- A little-endian number of up to eight bytes as text (money in kopecks, counters).
local function le_number(range)
  if range:len() == 0 then return "0" end
  return tostring(range:le_uint64())
end

local function value_text(kind, range)
  local n = range:len()
  if kind == "byte" and n == 1 then return tostring(range:uint()) end
  if kind == "int16" and n == 2 then return tostring(range:le_uint()) end
  if kind == "int32" and n == 4 then return tostring(range:le_uint()) end
  if kind == "time" and n == 4 then return os.date("!%Y-%m-%d %H:%M", range:le_uint()) end
  if kind == "vln" and n <= 8 then return le_number(range) end
  if kind == "fvln" and n >= 1 and n <= 9 then
    local point = range(0, 1):uint()
    local digits = n > 1 and le_number(range(1)) or "0"
    if point == 0 then return digits end
    while #digits <= point do digits = "0" .. digits end
    return digits:sub(1, #digits - point) .. "." .. digits:sub(#digits - point + 1)
  end
  if kind == "ascii" then return '"' .. cp866(range) .. '"' end
  return tostring(range:bytes())
end

-- True when the whole range is a sequence of elements of known tags.
local function is_tlv(range)
  local at, n = 0, range:len()
  if n < 4 then return false end
  while at < n do
    if n - at < 4 then return false end
    local tag = range(at, 2):le_uint()
    local len = range(at + 2, 2):le_uint()
    if tags[tag] == nil or len > n - at - 4 then return false end
    at = at + 4 + len
  end
  return true
end

local function add_tlv(tree, range, depth)
  local at, n = 0, range:len()
  while n - at >= 4 do
    local tag = range(at, 2):le_uint()
    local len = range(at + 2, 2):le_uint()
    if len > n - at - 4 then
      tree:add_proto_expert_info(e_malformed, "element " .. tag .. " runs past its container")
      return
    end
    local info = tags[tag] or {"array", "неизвестный тег"}
    local element = range(at, 4 + len)
    local value = len > 0 and range(at + 4, len) or nil
    local label = string.format("%u %s", tag, info[2])
    local item
    if info[1] == "stlv" and value ~= nil and depth < 8 then
      item = tree:add(element, label)
      add_tlv(item, value, depth + 1)
    else
      item = tree:add(element, label .. ": " .. (value and value_text(info[1], value) or ""))
    end
    item:add_le(tlv_tag, range(at, 2))
    item:add_le(tlv_length, range(at + 2, 2))
    at = at + 4 + len
  end
end

function fn.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "FN"
  local root = tree:add(fn, tvb(), "fnstand drive frame")
  if tvb:len() < 6 then
    root:add_proto_expert_info(e_malformed)
    return
  end
  local out = tvb(0, 1):uint() == 0
  root:add(pf.direction, tvb(0, 1))
  root:add(pf.transport, tvb(1, 1))
  local masked = tvb(2, 2):le_uint()
  if out then root:add_le(pf.masked, tvb(2, 2)) else root:add_le(pf.capacity, tvb(4, 2)) end
  local f = tvb(6)
  if f:len() < 4 then
    root:add_proto_expert_info(e_malformed, "frame header cut short")
    pinfo.cols.info = out and "request cut short" or "answer cut short"
    return
  end
  root:add(pf.start, f(0, 1))
  root:add_le(pf.length, f(1, 2))
  local length = f(1, 2):le_uint()
  local code = f(3, 1):uint()
  if out then
    root:add(pf.command, f(3, 1))
    pinfo.cols.info = string.format("Command %02Xh, %u data bytes", code, math.max(length - 1, 0))
  else
    root:add(pf.status, f(3, 1))
    pinfo.cols.info = string.format("Status %02Xh, %u data bytes", bit.band(code, 0x7F), math.max(length - 1, 0))
  end
  if length == 0 then
    root:add_proto_expert_info(e_malformed, "length 0")
    return
  end
  local n = length - 1
  if f:len() < 4 + n then
    root:add_proto_expert_info(e_malformed, "data cut short")
    return
  end
  if n > 0 then
    local data = f(4, n)
    local item = root:add(pf.data, data)
    if is_tlv(data) then add_tlv(item, data, 0) end
  end
  if f:len() < 6 + n then
    root:add_proto_expert_info(e_malformed, "CRC cut short")
    return
  end
  root:add_le(pf.crc, f(4 + n, 2))
  if out and masked > 0 then
    root:add(f(4 + n, 2), "CRC not checked: " .. masked .. " request bytes masked in the capture")
    return
  end
  local good = crc16(f(1, 3 + n)) == f(4 + n, 2):le_uint()
  local check = root:add(pf.crc_ok, f(4 + n, 2), good)
  if not good then check:add_proto_expert_info(e_crc) end
end

local signatures = {[0x2A08410A] = "OFD", [0xDD80CAA1] = "ISM/OKP"}

local function add_message(tree, body)
  local m = tree:add(body(0, 32), "Message header")
  m:add_le(sf.msg_length, body(0, 2))
  m:add_le(sf.msg_crc, body(2, 2))
  m:add(sf.msg_type, body(4, 1))
  m:add(sf.msg_doc_type, body(5, 1))
  m:add(sf.msg_crypto, body(6, 1))
  m:add(sf.msg_processing, body(7, 1))
  m:add(sf.msg_protection, body(8, 1))
  m:add(sf.msg_drive, body(9, 8))
  m:add(sf.msg_document, body(17, 3))
  local protection = body(8, 1):uint()
  if protection ~= 0 then m:add(sf.msg_series, body(28, 2)) end
  local encrypted = protection == 0x99 or (protection == 0 and body(24, 1):uint() == 0xEC)
  if body:len() > 32 then
    if encrypted then
      tree:add(body(32), "Encrypted document")
    else
      local d = tree:add(body(32), "Document")
      add_tlv(d, body(32), 0)
    end
  end
end

function srv.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "FN-SRV"
  local root = tree:add(srv, tvb(), "fnstand server packet")
  if tvb:len() < 2 or tvb:len() < 2 + tvb(1, 1):uint() then
    root:add_proto_expert_info(e_malformed)
    return
  end
  root:add(sf.direction, tvb(0, 1))
  local peer_length = tvb(1, 1):uint()
  if peer_length > 0 then root:add(sf.peer, tvb(2, peer_length)) end
  local out = tvb(0, 1):uint() == 0
  local peer = peer_length > 0 and tvb(2, peer_length):string() or "?"
  if tvb:len() == 2 + peer_length then
    pinfo.cols.info = (out and "to " or "from ") .. peer .. ", nothing"
    return
  end
  local p = tvb(2 + peer_length)
  local kind = p:len() >= 30 and signatures[p(0, 4):uint()] or nil
  local body = p
  if kind ~= nil then
    local h = root:add(p(0, 30), "Transport header (" .. kind .. ")")
    h:add(sf.signature, p(0, 4))
    h:add(sf.sproto, p(4, 2))
    h:add(sf.pproto, p(6, 2))
    h:add(sf.drive, p(8, 16))
    h:add_le(sf.body_size, p(24, 2))
    h:add_le(sf.flags, p(26, 2))
    h:add_le(sf.check, p(28, 2))
    body = p:len() > 30 and p(30) or nil
  end
  pinfo.cols.info = string.format("%s %s, %u bytes%s", out and "to" or "from", peer, p:len(),
                                  kind and (", " .. kind .. " header") or "")
  if body ~= nil then
    local b = root:add(sf.body, body)
    if body:len() >= 32 then add_message(b, body) end
  end
end

local encaps = wtap_encaps or wtap
local encap_table = DissectorTable.get("wtap_encap")
encap_table:add(encaps.USER0, fn)
encap_table:add(encaps.USER1, srv)
