/* The records of test_records.py's data pack, built through the C interface
** and saved as a download data file: pack_reference FILE. Exit 0 when saved. */
#include <stdio.h>

#include "yotsync.h"

int main(int argc, char** argv) {
  VAKData* item = Create_VAKData(eDAT_PLU);
  VAKDataPack* pack = Create_VAKDataPack(eDAT_PLU);
  int ok = argc == 2;
  /* "苹果" in GBK; a discount. */
  ok = ok && VAKData_SetItem(item, 2, "1002") && VAKData_SetItem(item, 4, "\xc6\xbb\xb9\xfb") &&
       VAKData_SetItem(item, 6, "2.49") && VAKData_SetDiscountToPLU(item, 1, "0.50", 2, "1.00") &&
       VAKDataPack_Push(pack, item);
  /* Two activity rules, one of them a time period; the upper bound comes first. */
  ok = ok && VAKData_ResetType(item, eDAT_PLU) && VAKData_SetItem(item, 2, "1001") &&
       VAKData_SetItem(item, 4, "Pears") &&
       VAKData_SetActivityRuleToPLU(item, 1, 1, 5, "10", "1", "0.5") &&
       VAKData_SetActivityRuleToPLU(item, 6, 2, 3, "1730", "0830", "0.8") &&
       VAKDataPack_Push(pack, item);
  ok = ok && VAKData_ResetType(item, eDAT_PLU) && VAKData_SetItem(item, 2, "7") &&
       VAKData_SetItem(item, 6, "0.00001") && VAKDataPack_Push(pack, item);
  ok = ok && VAKDataPack_SaveFile(pack, argv[1]);
  if (!ok) printf("%s | %s\n", VAKData_GetLastError(item), VAKDataPack_GetLastError(pack));
  Destroy_VAKData(item);
  Destroy_VAKDataPack(pack);
  return ok ? 0 : 1;
}
