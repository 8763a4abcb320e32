#Область А
// �
Procedure A() Export
EndProcedure
